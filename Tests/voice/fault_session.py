"""nubra-voice under bad input, a broken output, a missing standard stream,
and a peer that goes away, inside a private network namespace.

usage: fault_session.py PROGRAM (lines|oversize|output|vanish)
       fault_session.py --service-peer   (the service peer of "vanish")"""

import asyncio
import base64
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voicepeers as vp  # noqa: E402
from aiortc import RTCPeerConnection, RTCSessionDescription  # noqa: E402
from aiortc.mediastreams import AudioStreamTrack  # noqa: E402

LIMIT = 4 * 1024 * 1024  # the longest input line, its line feed counted


def offer_line(length):
    """An "offer" command line of exactly that many bytes with its line feed,
    whose description cannot be applied."""
    head, tail = b'{"kind":"offer","sdp":"v=0 ', b'"}\n'
    return head + b"x" * (length - len(head) - len(tail)) + tail


async def lines(program):
    # A line of exactly the limit is read and handled: its offer fails and
    # the loop goes on to the end of the input.
    voice = vp.Voice(program)
    voice.send_raw(offer_line(LIMIT))
    assert (await voice.expect("closed", timeout=20)) == {"kind": "closed", "reason": "offer"}
    voice.send(kind="sound", side="app", sound="+P/+")
    status, err = voice.finish()
    assert (status, err) == (0, b""), (status, err)
    assert [r for _, r in voice.reports] == [{"kind": "closed", "reason": "offer"}], voice.reports

    # One byte more is refused before it is handled, and so is every line
    # that does not decode (deep nesting, bytes that are not JSON, a cut
    # base64 text, a raw control character, two objects, values of a wrong
    # type, a cut last line, a lone CR).
    malformed = [
        offer_line(LIMIT + 1),
        b'{"x":' + b"[" * 200000 + b"\n",
        b'{"x":' + b'{"y":[' * 20000 + b"0" + b"]}" * 20000 + b"}\n",
        b"\xff\xfe\n",
        b'{"kind":"sound","side":"app","sound":"+P/"}\n',
        b'{"kind":"text","text":"a\x00b"}\n',
        b'{"kind":"offer"}{"kind":"answer"}\n',
        b'{"kind":"offer","channel":-1}\n',
        b'{"kind":"offer","isBytes":"yes"}\n',
        b'{"kind":"offer"',
        b"\r\n",
    ]
    for data in malformed:
        voice = vp.Voice(program)
        voice.send_raw(data)
        if data.endswith(b"\n"):
            voice.send(kind="offer", sdp="v=0\r\n")  # never reached
        status, err = voice.finish()
        assert (status, err) == (1, b""), (data[:40], status, err)
        assert [r for _, r in voice.reports] == [{"kind": "closed"}], (data[:40], voice.reports)


async def oversize(program):
    # Packets too long for one datagram (the longest is over 1 MiB, more than
    # SRTP can protect in one packet) are dropped; the stream and the session
    # go on.
    voice = vp.Voice(program)
    session = vp.Session(voice)
    await session.negotiate(with_channel=False)
    await voice.expect("sound", side="app", timeout=10)
    await voice.expect("sound", side="service", timeout=10)
    for side in ("app", "service"):
        for size in (65001, 2 * 1024 * 1024):
            voice.send(kind="sound", side=side, sound=base64.b64encode(bytes([0xFC]) + bytes(size - 1)).decode())
    sent = [bytes([0xFC]) + i.to_bytes(2, "big") + bytes(17) for i in range(25)]
    for p in sent:
        voice.send(kind="sound", side="app", sound=base64.b64encode(p).decode())
        voice.send(kind="sound", side="service", sound=base64.b64encode(p).decode())
    await asyncio.sleep(1.5)
    for name, pc in (("app", session.app), ("service", session.service)):
        payloads = [p for _, p in vp.received(pc)]
        assert max(len(p) for p in payloads) < 65001, name
        first = payloads.index(sent[0])
        assert payloads[first:first + len(sent)] == sent, f"{name}: packets lost after the long ones"
        assert payloads[-1] == bytes([0xF8, 0xFF, 0xFE]), f"{name}: the stream stopped"
    assert not voice.of_kind("closed"), voice.of_kind("closed")
    await session.close()
    status, err = voice.finish()
    assert (status, err) == (0, b""), (status, err)


async def service_peer():
    """Answers the bridge's offer read from standard input, then holds the
    connection open until it is killed (at most two minutes)."""
    pc = RTCPeerConnection()
    offer = json.loads(await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline))
    await pc.setRemoteDescription(RTCSessionDescription(offer, "offer"))
    pc.addTrack(AudioStreamTrack())
    await pc.setLocalDescription(await pc.createAnswer())
    print(json.dumps(vp.one_ice_credential_set(pc.localDescription.sdp)), flush=True)
    await asyncio.sleep(120)


async def vanish(program):
    # The service's process is killed: nothing tells the bridge, which must
    # still end the session once, for the connection, within 15 s (its
    # silence bound is 10 s).
    voice = vp.Voice(program)
    app = RTCPeerConnection()
    app.addTrack(AudioStreamTrack())
    channel = app.createDataChannel("oai-events")
    await app.setLocalDescription(await app.createOffer())
    voice.send(kind="offer", sdp=vp.one_ice_credential_set(app.localDescription.sdp))
    bridge_offer = (await voice.expect("offer"))["sdp"]

    service = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--service-peer"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        service.stdin.write((json.dumps(bridge_offer) + "\n").encode())
        service.stdin.flush()
        line = await asyncio.wait_for(asyncio.get_running_loop().run_in_executor(None, service.stdout.readline), 15)
        voice.send(kind="answer", sdp=json.loads(line))
        bridge_answer = (await voice.expect("answer"))["sdp"]
        await app.setRemoteDescription(RTCSessionDescription(bridge_answer, "answer"))
        await voice.expect("sound", side="service", timeout=10)
        await voice.expect("sound", side="app", timeout=10)
        await vp.until(lambda: channel.readyState == "open", 10, "the app's channel")
    finally:
        os.kill(service.pid, signal.SIGKILL)
        service.wait()
    gone = time.monotonic()

    # Until the bridge notices, the app side still works.
    channel.send("still here")
    await voice.expect("text", side="app", text="still here")
    closed = await voice.expect("closed", timeout=30)
    took = time.monotonic() - gone
    assert closed == {"kind": "closed", "reason": "connection"}, closed
    assert took <= 15, took
    print(f"the vanished service was noticed after {took:.1f} s")
    await asyncio.sleep(1)
    await app.close()
    status, err = voice.finish()
    assert (status, err) == (0, b""), (status, err)
    assert len(voice.of_kind("closed")) == 1, voice.of_kind("closed")


async def output(program):
    """Output on a full device or a pipe whose reader has gone, and a standard
    stream closed at start: the program stops within 3 s with status 1 and
    nothing on standard error, whether or not its input goes on."""
    bad_offer = b'{"kind":"offer","sdp":"x"}\n'  # its failure writes a "closed" report

    def gone_pipe():
        read, write = os.pipe()
        os.close(read)
        return write

    cases = [
        # (what, output, input, input kept open)
        ("/dev/full, input going on", "full", bad_offer, True),
        ("/dev/full, input ended", "full", b"", False),
        ("a reader gone, input going on", "gone", bad_offer, True),
        ("a reader gone before any report, input going on", "gone", b"", True),
    ]
    for what, kind, data, keep_open in cases:
        out = os.open("/dev/full", os.O_WRONLY) if kind == "full" else gone_pipe()
        start = time.monotonic()
        proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.PIPE)
        os.close(out)
        proc.stdin.write(data)
        proc.stdin.flush()
        if not keep_open:
            proc.stdin.close()
        try:
            status = await asyncio.get_running_loop().run_in_executor(None, lambda: proc.wait(timeout=10))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise AssertionError(f"{what}: still running after 10 s")
        took = time.monotonic() - start
        err = proc.stderr.read()
        if keep_open:
            proc.stdin.close()
        print(f"{what}: status {status} after {took:.2f} s")
        assert (status, err) == (1, b""), (what, status, err)
        assert took <= 3, (what, took)

    for fd, name in ((0, "input"), (1, "output"), (2, "standard error")):
        proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=lambda fd=fd: os.close(fd))
        try:
            got, err = proc.communicate(b"", timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise AssertionError(f"closed {name}: still running after 10 s")
        print(f"closed {name} at start: status {proc.returncode}")
        assert (proc.returncode, got, err) == (1, b"", b""), (name, proc.returncode, got, err)


def main():
    if sys.argv[1:] == ["--service-peer"]:
        asyncio.run(service_peer())
        return
    program, scenario = sys.argv[1], sys.argv[2]
    status = vp.in_namespace({"lines": "lin", "oversize": "ovr", "output": "out", "vanish": "van"}[scenario])
    if status is not None:
        sys.exit(status)

    async def scenario_run():
        await {"lines": lines, "oversize": oversize, "output": output, "vanish": vanish}[scenario](program)
        print(scenario, "passed")

    vp.run_inside(scenario_run(), 150)


if __name__ == "__main__":
    main()
