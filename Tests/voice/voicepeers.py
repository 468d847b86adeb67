"""Helpers for the end-to-end runs of nubra-voice: a private network
namespace, the program under test with its report lines, and aiortc peers
that record every RTP packet they receive."""

import asyncio
import atexit
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import traceback

from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack
from aiortc.rtcrtpreceiver import RTCRtpReceiver

# --- network namespace -------------------------------------------------------


def in_namespace(tag, dummy=False, route=False):
    """Re-runs this script inside a fresh network namespace whose loopback
    also carries 127.0.0.2 (aiortc leaves 127.0.0.1 out), and, when asked, a
    veth pair with private addresses, both ends inside (Chromium gathers no
    loopback candidates) with, when asked, a default route through it; returns
    the child's exit status, or None when already inside."""
    if os.environ.get("NUBRA_VOICE_NETNS"):
        return None
    remove_stale_namespaces()
    name = f"nv{os.getpid()}{tag}"
    # A terminated run still removes its namespace.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    subprocess.run(["ip", "netns", "add", name], check=True)
    try:
        subprocess.run(["ip", "-n", name, "link", "set", "lo", "up"], check=True)
        subprocess.run(["ip", "-n", name, "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
        if dummy:
            subprocess.run(["ip", "-n", name, "link", "add", "nva", "type", "veth", "peer", "name", "nvb"],
                           check=True)
            for end, address in (("nva", "10.254.0.1/24"), ("nvb", "10.254.0.2/24")):
                subprocess.run(["ip", "-n", name, "addr", "add", address, "dev", end], check=True)
                subprocess.run(["ip", "-n", name, "link", "set", end, "up"], check=True)
            if route:
                subprocess.run(["ip", "-n", name, "route", "add", "default", "via", "10.254.0.2", "dev", "nva"],
                               check=True)
        env = dict(os.environ, NUBRA_VOICE_NETNS=name)
        child = subprocess.run(["ip", "netns", "exec", name, sys.executable] + sys.argv, env=env)
        return child.returncode
    finally:
        subprocess.run(["ip", "netns", "del", name], check=False)


def remove_stale_namespaces():
    """Removes namespaces of these runs whose run has died (killed on a
    timeout, say): only names of this pattern, only for pids gone."""
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for line in listed.splitlines():
        m = re.match(r"^(nv(\d+)(med|agr|clo|chr|bch|lin|ovr|out|van))\b", line)
        if m and not os.path.exists(f"/proc/{m.group(2)}"):
            subprocess.run(["ip", "netns", "del", m.group(1)], check=False)


def run_inside(coroutine, timeout):
    """Runs the scenario and ends the process with its status; a failed
    scenario does not wait for the peers' tasks to wind down."""
    loop = asyncio.new_event_loop()
    try:
        loop.run_until_complete(asyncio.wait_for(coroutine, timeout))
        status = 0
    except BaseException:  # noqa: B902 - any failure is the scenario's
        traceback.print_exc()
        status = 1
    for voice in list(_voices):
        voice._end()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)


_voices = []


# --- the program -------------------------------------------------------------


class Voice:
    """nubra-voice with its report lines, read on a thread of their own."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.reports = []  # (monotonic arrival, dict)
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        _voices.append(self)
        atexit.register(self._end)

    def _end(self):
        if self.proc.poll() is None:  # a failed run: do not leave it behind
            self.proc.kill()
            self.proc.wait()

    def _read(self):
        for line in self.proc.stdout:
            got = (time.monotonic(), json.loads(line))
            with self.changed:
                self.reports.append(got)
                self.changed.notify_all()

    def send(self, **fields):
        self.proc.stdin.write((json.dumps(fields) + "\n").encode())
        self.proc.stdin.flush()

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def of_kind(self, kind, **match):
        with self.changed:
            return [r for _, r in self.reports
                    if r.get("kind") == kind and all(r.get(k) == v for k, v in match.items())]

    def arrival(self, report):
        """When the report arrived (monotonic seconds)."""
        with self.changed:
            return next(t for t, r in self.reports if r is report)

    async def expect(self, kind, timeout=10.0, **match):
        """The first report of that kind with those fields, waiting for it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.of_kind(kind, **match)
            if found:
                return found[0]
            await asyncio.sleep(0.02)
        raise AssertionError(f"no {kind} report with {match}; got kinds "
                             f"{sorted(set(r.get('kind') for _, r in self.reports))}")

    def finish(self, timeout=15.0):
        """Ends the input and returns (exit status, stderr bytes)."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("nubra-voice did not end at the end of its input")
        self.reader.join(timeout=5)
        return self.proc.returncode, self.proc.stderr.read()


# --- aiortc peers -----------------------------------------------------------

_received = {}  # receiver -> [(monotonic arrival, payload bytes)]
_original_handle = RTCRtpReceiver._handle_rtp_packet


async def _recording_handle(self, packet, arrival_time_ms):
    _received.setdefault(self, []).append((time.monotonic(), bytes(packet.payload)))
    return await _original_handle(self, packet, arrival_time_ms)


RTCRtpReceiver._handle_rtp_packet = _recording_handle


def received(pc):
    """Every RTP payload the peer received so far, with arrival times."""
    out = []
    for r in pc.getReceivers():
        out.extend(_received.get(r, []))
    return sorted(out)


def one_ice_credential_set(sdp):
    """Gives every section the first section's ICE credentials, as browsers
    do for bundled sections."""
    ufrag = re.search(r"^a=ice-ufrag:(.*)$", sdp, re.M)
    pwd = re.search(r"^a=ice-pwd:(.*)$", sdp, re.M)
    if ufrag:
        sdp = re.sub(r"^a=ice-ufrag:.*$", "a=ice-ufrag:" + ufrag.group(1).strip(), sdp, flags=re.M)
    if pwd:
        sdp = re.sub(r"^a=ice-pwd:.*$", "a=ice-pwd:" + pwd.group(1).strip(), sdp, flags=re.M)
    return sdp


class Session:
    """An app peer and a service peer talking through nubra-voice."""

    def __init__(self, voice):
        self.voice = voice
        self.app = RTCPeerConnection()
        self.service = RTCPeerConnection()
        self.app_channel = None
        self.service_channels = []
        self.app_messages = []
        self.service_messages = []

    async def negotiate(self, channel_id=None, with_channel=True, before_answer=None):
        self.app.addTrack(AudioStreamTrack())
        if channel_id is not None:
            self.app_channel = self.app.createDataChannel("", negotiated=True, id=channel_id)
            service_channel = self.service.createDataChannel("", negotiated=True, id=channel_id)
            self._keep_service(service_channel)
        elif with_channel:
            self.app_channel = self.app.createDataChannel("oai-events")
        if self.app_channel is not None:
            self.app_channel.on("message", self.app_messages.append)

        @self.service.on("datachannel")
        def _(channel):
            self._keep_service(channel)

        await self.app.setLocalDescription(await self.app.createOffer())
        offer = one_ice_credential_set(self.app.localDescription.sdp)
        if channel_id is not None:
            self.voice.send(kind="offer", sdp=offer, channel=channel_id)
        else:
            self.voice.send(kind="offer", sdp=offer)
        bridge_offer = (await self.voice.expect("offer"))["sdp"]
        await self.service.setRemoteDescription(RTCSessionDescription(bridge_offer, "offer"))
        self.service.addTrack(AudioStreamTrack())
        await self.service.setLocalDescription(await self.service.createAnswer())
        if before_answer:
            before_answer()
        self.voice.send(kind="answer", sdp=one_ice_credential_set(self.service.localDescription.sdp))
        bridge_answer = (await self.voice.expect("answer"))["sdp"]
        await self.app.setRemoteDescription(RTCSessionDescription(bridge_answer, "answer"))
        return bridge_offer, bridge_answer

    def _keep_service(self, channel):
        self.service_channels.append(channel)
        channel.on("message", self.service_messages.append)

    async def close(self):
        await self.app.close()
        await self.service.close()


async def until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        await asyncio.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)
