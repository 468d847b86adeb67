"""What a hostile local user of the capture end-to-end test does.

  hostile-client.py hello NAME            one crafted ClientHello naming NAME
      to 198.18.0.2:443 ("@LONG": 65 000 letters; "@BEYOND": a valid name
      that only comes after 66 000 bytes of padding); waits for the end.
  hostile-client.py idle COUNT READY      opens COUNT connections to
      198.18.0.2:443 that never send a byte, writes READY once they are on
      their way, and holds them for 30 s.
  hostile-client.py squat PORT LOG        listens on 127.0.0.1:PORT and
      appends to LOG the size of every piece a connection brings (0 at its end).
  hostile-client.py direct PORT           connects to 127.0.0.1:PORT and ::1
      and prints "closed" when each is closed within 3 s without an answer.
"""
import os
import socket
import struct
import sys
import time


def be(value, width):
    return value.to_bytes(width, "big")


def client_hello(name, padding=0):
    """A ClientHello naming NAME after PADDING bytes of filler: cipher suites
    first (at most 65 532 bytes), then a padding extension."""
    suites = min(padding, 65532) & ~1
    extra = padding - suites
    pad = be(21, 2) + be(extra, 2) + bytes(extra) if extra else b""
    sni = be(0, 2) + be(len(name) + 5, 2) + be(len(name) + 3, 2) + b"\0" + be(len(name), 2) + name
    extensions = pad + sni
    body = (b"\3\3" + bytes(32) + b"\0" + be(suites + 2, 2) + b"\x13" * suites + b"\x13\1" + b"\1\0" +
            be(len(extensions), 2) + extensions)
    message = b"\1" + be(len(body), 3) + body
    records = b""
    for at in range(0, len(message), 16384):
        piece = message[at:at + 16384]
        records += b"\x16\3\1" + be(len(piece), 2) + piece
    return records


def hello(name):
    if name == "@BEYOND":
        data = client_hello(b"beyond.capture.nubra.test", 66000)
    elif name == "@LONG":
        data = client_hello(b"a" * 65000)
    else:
        data = client_hello(name.encode("utf-8", "surrogateescape"))
    s = socket.create_connection(("198.18.0.2", 443), timeout=10)
    s.sendall(data)
    s.settimeout(10)
    try:
        while s.recv(65536):
            pass
    except OSError:
        pass


def idle(count, ready):
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("198.18.0.2", 443))
        held.append(s)
    with open(ready, "w") as f:
        f.write("%d\n" % len(held))
    time.sleep(30)


def squat(port, log):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(64)
    while True:
        connection, _ = server.accept()
        connection.settimeout(5)
        try:
            while True:
                chunk = connection.recv(65536)
                # Each piece as it comes, so that the test sees it at once.
                with open(log, "a") as f:
                    f.write("%d\n" % len(chunk))
                if not chunk:
                    break
        except OSError:
            pass
        connection.close()


def direct(port):
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        s = socket.socket(family, socket.SOCK_STREAM)
        s.settimeout(3)
        try:
            s.connect((host, port))
            s.sendall(b"\x16\3\1\0\5hello")
            answer = s.recv(100)
            print("closed" if answer == b"" else "answered")
        except (ConnectionResetError, BrokenPipeError):
            print("closed")
        except socket.timeout:
            print("held")
        except OSError as error:
            print("failed: %s" % error)


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "hello":
        hello(sys.argv[2])
    elif what == "idle":
        idle(int(sys.argv[2]), sys.argv[3])
    elif what == "squat":
        squat(int(sys.argv[2]), sys.argv[3])
    elif what == "direct":
        direct(int(sys.argv[2]))
