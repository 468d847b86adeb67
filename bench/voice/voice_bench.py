"""Benchmark of nubra-voice with two aiortc peers inside a private network
namespace, the host forwarding each side's audio to the other (two-way audio):

- deviation of packet arrival at the receiving peer from the 20 ms schedule
  (median, p99), for the packets the players send: kernel receive times of
  the RTP packets on the namespace's loopback (SRTP leaves the RTP header in
  the clear), so the peers' own event loop adds nothing;
- delay from an RTP packet's arrival to its "sound" line on the program's
  output (median, p99): the same kernel times against the lines stamped by a
  process of their own;
- CPU time of nubra-voice per minute of two-way audio.

With a browser pair instead (two pages through the bridge, the host relaying
each side's sound to the other), also the time from each answer to its
page's "connected": "chromium" (two Chromium pages, fake microphones, plain
addresses), "chromium-mdns" (no microphones, every candidate .local),
"firefox-app", "firefox-service" (Firefox ESR on that side), "firefox-mdns"
(Firefox ESR the service, no microphones).

usage: voice_bench.py PROGRAM [SECONDS [aiortc|chromium|chromium-mdns|firefox-app|firefox-service|firefox-mdns]]
       (SECONDS: 5 to 300, default 20)"""

import asyncio
import base64
import json
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Tests", "voice"))
import voicepeers as vp  # noqa: E402
from aiortc.mediastreams import AudioStreamTrack  # noqa: E402
from aiortc.rtcdtlstransport import RTCDtlsTransport  # noqa: E402
from aiortc.rtp import RtpPacket  # noqa: E402

# Every RTP packet a peer sends: payload -> (SSRC, sequence number).
sent = {}
_send_rtp = RTCDtlsTransport._send_rtp


async def _recording_send_rtp(self, data):
    if len(data) >= 12 and not 192 <= data[1] <= 223:  # RTCP travels this way too
        packet = RtpPacket.parse(data)
        sent[bytes(packet.payload)] = (packet.ssrc, packet.sequence_number)
    return await _send_rtp(self, data)


RTCDtlsTransport._send_rtp = _recording_send_rtp


class Sniffer:
    """Kernel receive times of every RTP packet on the loopback, by (SSRC,
    sequence number), on the monotonic clock."""

    SO_TIMESTAMPNS = 35

    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.bind(("lo", 0))
        self.sock.setsockopt(socket.SOL_SOCKET, self.SO_TIMESTAMPNS, 1)
        self.sock.settimeout(0.2)
        self.offset = time.time_ns() - time.monotonic_ns()
        self.arrivals = {}
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                data, anc, _, addr = self.sock.recvmsg(2048, 64)
            except socket.timeout:
                continue
            if addr[2] != socket.PACKET_HOST:
                continue  # each packet also shows as outgoing
            stamp = None
            for level, kind, value in anc:
                if level == socket.SOL_SOCKET and kind == self.SO_TIMESTAMPNS:
                    sec, nsec = struct.unpack("qq", value[:16])
                    stamp = (sec * 1_000_000_000 + nsec - self.offset) / 1e9
            udp = self._udp_payload(data[14:])
            if stamp is None or udp is None or len(udp) < 12:
                continue
            if not 0x80 <= udp[0] <= 0xBF or 192 <= udp[1] <= 223:
                continue  # not RTP (STUN, DTLS, RTCP)
            seq, ssrc = struct.unpack("!H", udp[2:4])[0], struct.unpack("!I", udp[8:12])[0]
            self.arrivals.setdefault((ssrc, seq), stamp)

    @staticmethod
    def _udp_payload(ip):
        if not ip:
            return None
        if ip[0] >> 4 == 4 and len(ip) >= 20 and ip[9] == 17:
            return ip[(ip[0] & 0x0F) * 4 + 8:]
        if ip[0] >> 4 == 6 and len(ip) >= 48 and ip[6] == 17:
            return ip[48:]
        return None

    def stop(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def ssrc_of(sdp):
    return int(re.search(r"^a=ssrc:(\d+) ", sdp, re.M).group(1))



class NoiseTrack(AudioStreamTrack):
    """Paced like the silent track, but noise, so that every packet differs."""

    async def recv(self):
        frame = await super().recv()
        for p in frame.planes:
            p.update(os.urandom(p.buffer_size))
        return frame


STAMPER = ("import sys, time\n"
           "for line in sys.stdin.buffer:\n"
           "    sys.stdout.write(repr(time.monotonic()) + ' ' + line.decode())\n"
           "    sys.stdout.flush()\n")


class StampedVoice(vp.Voice):
    """nubra-voice whose report lines are stamped on arrival by a process of
    their own, away from the peers' event loop."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.stamper = subprocess.Popen([sys.executable, "-c", STAMPER], stdin=self.proc.stdout,
                                        stdout=subprocess.PIPE)
        self.proc.stdout.close()
        self.reports = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        vp._voices.append(self)

    def _read(self):
        for line in self.stamper.stdout:
            stamp, text = line.split(b" ", 1)
            with self.changed:
                self.reports.append((float(stamp), json.loads(text)))
                self.changed.notify_all()

    def _end(self):
        for p in (self.proc, self.stamper):
            if p.poll() is None:
                p.kill()
                p.wait()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def schedule_deviation(arrivals):
    """Deviation of each arrival from a 20 ms grid fitted to the arrivals."""
    offsets = [t - 0.020 * k for k, t in enumerate(arrivals)]
    base = statistics.median(offsets)
    return [abs(o - base) * 1000 for o in offsets]


async def bench(program, seconds):
    sniffer = Sniffer()
    voice = StampedVoice(program)
    session = vp.Session(voice)
    session.app.addTrack(NoiseTrack())
    await session.app.setLocalDescription(await session.app.createOffer())
    voice.send(kind="offer", sdp=vp.one_ice_credential_set(session.app.localDescription.sdp))
    bridge_offer = (await voice.expect("offer"))["sdp"]
    await session.service.setRemoteDescription(vp.RTCSessionDescription(bridge_offer, "offer"))
    session.service.addTrack(NoiseTrack())
    await session.service.setLocalDescription(await session.service.createAnswer())
    voice.send(kind="answer", sdp=vp.one_ice_credential_set(session.service.localDescription.sdp))
    bridge_answer = (await voice.expect("answer"))["sdp"]
    await session.app.setRemoteDescription(vp.RTCSessionDescription(bridge_answer, "answer"))
    players = {"app": ssrc_of(bridge_answer), "service": ssrc_of(bridge_offer)}
    await voice.expect("sound", side="app", timeout=10)
    await voice.expect("sound", side="service", timeout=10)

    # The host's part: each side's audio goes to the other side.
    other = {"app": "service", "service": "app"}
    forwarded = 0
    await asyncio.sleep(1)
    start = time.monotonic()
    cpu_start = cpu_seconds(voice.proc.pid)
    while time.monotonic() - start < seconds:
        with voice.changed:
            fresh = voice.reports[forwarded:]
            forwarded = len(voice.reports)
        for _, r in fresh:
            if r.get("kind") == "sound":
                voice.send(kind="sound", side=other[r["side"]], sound=r["sound"])
        await asyncio.sleep(0.005)
    end = time.monotonic()
    cpu = cpu_seconds(voice.proc.pid) - cpu_start
    await session.close()
    voice.finish()

    sniffer.stop()

    results = {}
    for side, ssrc in players.items():
        # In sequence order, sequence numbers unwrapped.
        got = sorted(((seq, t) for (s, seq), t in sniffer.arrivals.items() if s == ssrc))
        if got and got[-1][0] - got[0][0] > 60000:
            got = sorted(((seq + 65536 if seq < 32768 else seq), t) for seq, t in got)
        arrivals = [t for _, t in got if start <= t <= end]
        dev = schedule_deviation(arrivals)
        results[f"arrival deviation at the {side} peer, ms"] = (statistics.median(dev), percentile(dev, 99),
                                                               len(dev))
    delays = []
    for stamp, r in voice.reports:
        if r.get("kind") == "sound" and start <= stamp <= end:
            key = sent.get(base64.b64decode(r["sound"]))
            arrived = sniffer.arrivals.get(key) if key else None
            if arrived is not None:
                delays.append((stamp - arrived) * 1000)
    results["delay from a packet's arrival to its sound line, ms"] = (statistics.median(delays),
                                                                  percentile(delays, 99), len(delays))
    print(f"two-way audio for {end - start:.1f} s")
    for name, (median, p99, n) in results.items():
        print(f"{name}: median {median:.3f}, p99 {p99:.3f} ({n} packets)")
    print(f"CPU time of nubra-voice per minute of two-way audio: {cpu / (end - start) * 60:.2f} s")


def report(players, start, end, cpu, sniffer):
    results = {}
    for side, ssrc in players.items():
        # In sequence order, sequence numbers unwrapped.
        got = sorted(((seq, t) for (s, seq), t in sniffer.arrivals.items() if s == ssrc))
        if got and got[-1][0] - got[0][0] > 60000:
            got = sorted(((seq + 65536 if seq < 32768 else seq), t) for seq, t in got)
        arrivals = [t for _, t in got if start <= t <= end]
        dev = schedule_deviation(arrivals)
        results[f"arrival deviation at the {side} peer, ms"] = (statistics.median(dev), percentile(dev, 99),
                                                               len(dev))
    print(f"two-way audio for {end - start:.1f} s")
    for name, (median, p99, n) in results.items():
        print(f"{name}: median {median:.3f}, p99 {p99:.3f} ({n} packets)")
    print(f"CPU time of nubra-voice per minute of two-way audio: {cpu / (end - start) * 60:.2f} s")


async def browser_bench(program, seconds, pair):
    import browser_session as cs  # noqa: E402 - Tests/voice, on the path above

    sniffer = Sniffer()
    voice = StampedVoice(program)
    pages = cs.PairPages(voice)
    server = await asyncio.start_server(pages.serve, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    counts = {}
    relaying = asyncio.get_running_loop().create_task(cs.relay(voice, counts))
    app, service = cs.open_pair(pair, port)
    try:
        await vp.until(lambda: all(pages.latest[r].get("channel") == "open" for r in cs.OTHER), 30,
                       "both channels to open")
        await vp.until(lambda: all(pages.latest[r].get("packetsReceived", 0) > 50 for r in cs.OTHER), 10,
                       "sound at both pages")
        took = {"service": pages.connected["service"] - pages.times["answer sent"],
                "app": pages.connected["app"] - pages.times["app answered"]}
        names = all(a.endswith(".local") for what in ("app offer", "service answer")
                    for a in cs.candidate_addresses(pages.sdp[what]))
        print(f"candidates all .local: {names}; connected after the answer: "
              + ", ".join(f"{r} {t * 1000:.0f} ms" for r, t in took.items()))
        await asyncio.sleep(1)
        start = time.monotonic()
        cpu_start = cpu_seconds(voice.proc.pid)
        await asyncio.sleep(seconds)
        end = time.monotonic()
        cpu = cpu_seconds(voice.proc.pid) - cpu_start
        players = {"app": ssrc_of(voice.of_kind("answer")[0]["sdp"]), "service": ssrc_of(pages.bridge_offer.result())}
    finally:
        relaying.cancel()
        app.end()
        service.end()
        server.close()
    voice.finish()
    sniffer.stop()
    report(players, start, end, cpu, sniffer)


def main():
    program = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    seconds = max(5.0, min(300.0, seconds))
    mode = sys.argv[3] if len(sys.argv) > 3 else "aiortc"
    pairs = {"chromium": "input", "chromium-mdns": "mdns", "firefox-app": "firefox-app",
             "firefox-service": "firefox-service", "firefox-mdns": "firefox-mdns"}
    browsers = mode in pairs
    status = vp.in_namespace("bch", dummy=browsers, route=browsers)
    if status is not None:
        sys.exit(status)
    run = browser_bench(program, seconds, pairs[mode]) if browsers else bench(program, seconds)
    vp.run_inside(run, seconds + 90)


if __name__ == "__main__":
    main()
