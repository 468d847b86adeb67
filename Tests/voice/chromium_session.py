"""nubra-voice with Chromium (headless, fake audio device), inside a private
network namespace.

Chromium as the app, an aiortc peer as the service: the session ends with
the service closing its peer connection ("media"), with the host ending the
input ("ended"), or, after ten minutes of a live app sending only silence
(muted microphone, Opus DTX), with the end of the input ("silent";
NUBRA_VOICE_SILENT_MINUTES shortens it). Chromium must hear of the end
within 2 s.

An aiortc app, Chromium as the service: the service's page calls pc.close()
("close": "closed" with no reason within 1 s) or vanishes without a word
("vanish": "closed" with "connection" within 15 s); the app must hear of the
end within 2 s.

usage: chromium_session.py PROGRAM [media|ended|silent|close|vanish]"""

import asyncio
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voicepeers as vp  # noqa: E402
from aiortc import RTCPeerConnection, RTCSessionDescription  # noqa: E402
from aiortc.mediastreams import AudioStreamTrack  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class Browser:
    """A headless Chromium of its own (own profile, own process group) on
    one page."""

    def __init__(self, url):
        self.profile = tempfile.mkdtemp(prefix="nubra-voice-chromium-")
        flags = ["--headless=new", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                 f"--user-data-dir={self.profile}", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--autoplay-policy=no-user-gesture-required", "--disable-background-timer-throttling",
                 "--disable-renderer-backgrounding"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.proc = subprocess.Popen([CHROMIUM] + flags + [url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)

    def vanish(self):
        """Gone without a word, as a page whose tab is closed: every process
        of this browser killed at once."""
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()

    def end(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)  # helpers left behind
        except ProcessLookupError:
            pass
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """A small loopback HTTP server for the page: it serves the page, takes
    the page's offer and gives back the bridge's answer, and keeps the page's
    latest report."""

    def __init__(self, negotiate, name="chromium_page.html", answer=None):
        self.negotiate = negotiate
        self.answer = answer
        self.latest = {}
        self.order = ""  # for the page, in the reply to its next report
        with open(os.path.join(HERE, name), "rb") as f:
            self.page = f.read()

    async def serve(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            request = head.decode("latin-1").split("\r\n")
            method, path, _ = request[0].split(" ", 2)
            length = 0
            for h in request[1:]:
                if h.lower().startswith("content-length:"):
                    length = int(h.split(":", 1)[1])
            body = await reader.readexactly(length) if length else b""
            status, kind, out = "200 OK", "text/plain", b""
            if method == "GET" and path.split("?")[0] == "/":
                kind, out = "text/html", self.page
            elif method == "POST" and path == "/offer":
                out = (await self.negotiate(body.decode())).encode()
            elif method == "POST" and path == "/answer" and self.answer:
                self.answer(body.decode())
            elif method == "POST" and path.startswith("/result"):
                self.latest = json.loads(body)
                out, self.order = self.order.encode(), ""
            else:
                status = "404 Not Found"
            writer.write(f"HTTP/1.1 {status}\r\nContent-Type: {kind}\r\nContent-Length: {len(out)}\r\n"
                         f"Connection: close\r\n\r\n".encode() + out)
            await writer.drain()
        finally:
            writer.close()


async def session(program, ending):
    voice = vp.Voice(program)
    service = RTCPeerConnection()
    service_channels, service_messages = [], []

    @service.on("datachannel")
    def _(channel):
        service_channels.append(channel)
        channel.on("message", service_messages.append)

    offers = []

    async def negotiate(app_offer):
        offers.append(app_offer)
        voice.send(kind="offer", sdp=app_offer)
        bridge_offer = (await voice.expect("offer"))["sdp"]
        await service.setRemoteDescription(RTCSessionDescription(bridge_offer, "offer"))
        service.addTrack(AudioStreamTrack())
        await service.setLocalDescription(await service.createAnswer())
        voice.send(kind="answer", sdp=vp.one_ice_credential_set(service.localDescription.sdp))
        return (await voice.expect("answer"))["sdp"]

    page = Page(negotiate)
    server = await asyncio.start_server(page.serve, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    browser = Browser(f"http://127.0.0.1:{port}/" + ("?dtx" if ending == "silent" else ""))
    try:
        # Chromium's offer, its audio reported, its channel open.
        await vp.until(lambda: page.latest.get("channel") == "open" or page.latest.get("errors"), 20,
                       "Chromium's channel to open")
        assert not page.latest.get("errors"), page.latest
        assert "m=application" in offers[0]
        await voice.expect("sound", side="app", timeout=10)
        got = await voice.expect("text", side="app", label="oai-events", timeout=10)
        assert json.loads(got["text"]) == {"type": "session.update", "from": "chromium"}, got
        assert "isBytes" not in got

        # Host text to Chromium's channel, and from the service side too.
        voice.send(kind="text", side="app", label="oai-events", text='{"type":"response.done","n":"<1>"}')
        await vp.until(lambda: '{"type":"response.done","n":"<1>"}' in page.latest.get("messages", []), 10,
                       "text at Chromium")
        await vp.until(lambda: len(service_channels) == 1 and service_channels[0].readyState == "open", 10,
                       "the service's channel")
        service_channels[0].send("from the service")
        await voice.expect("text", side="service", label="oai-events", text="from the service")

        # Chromium's own sound played back to it: it receives and decodes it.
        before = page.latest.get("totalAudioEnergy", 0)
        echoed = set()
        loop = asyncio.get_running_loop()
        deadline = loop.time() + 3
        while loop.time() < deadline:
            for r in voice.of_kind("sound", side="app"):
                if r["sound"] not in echoed:
                    echoed.add(r["sound"])
                    voice.send(kind="sound", side="app", sound=r["sound"])
            await asyncio.sleep(0.02)
        await asyncio.sleep(0.5)
        assert page.latest.get("packetsReceived", 0) > 100, page.latest
        assert page.latest.get("totalAudioEnergy", 0) > before, page.latest
        assert page.latest.get("connection") == "connected", page.latest

        if ending == "silent":
            # The app lives on with a muted microphone and DTX: it sends only
            # comfort noise and RTCP, and is never taken for gone.
            page.order = "mute"
            await asyncio.sleep(5)
            start = time.monotonic()
            before = len(voice.of_kind("sound", side="app"))
            minutes = float(os.environ.get("NUBRA_VOICE_SILENT_MINUTES", "10"))
            while time.monotonic() - start < minutes * 60:
                await asyncio.sleep(5)
                assert not voice.of_kind("closed"), voice.of_kind("closed")
                assert page.latest.get("connection") == "connected", page.latest
            elapsed = time.monotonic() - start
            rate = (len(voice.of_kind("sound", side="app")) - before) / elapsed
            print(f"silent for {elapsed:.0f} s: {rate:.1f} packets a second from the app")
            assert rate < 10, rate  # DTX: far fewer than the 50 a second of sound
            ending = "input"

        # The service closes its peer connection, or the host ends the input:
        # one "closed" with no reason at once, and Chromium is told at once.
        if ending == "input":
            voice.proc.stdin.close()
        else:
            await service.close()
        closed = await voice.expect("closed", timeout=1)
        assert closed == {"kind": "closed"}, closed
        await vp.until(lambda: page.latest.get("channel") == "closed"
                       or page.latest.get("connection") in ("closed", "failed"), 2,
                       "Chromium to hear of the end")
    finally:
        browser.end()
        server.close()
    await service.close()
    status, err = voice.finish()
    assert (status, err) == (0, b""), (status, err)


async def service_session(program, ending):
    """An aiortc app and Chromium as the service, which ends the session:
    its page closes without a word (its browser is killed, as a closed tab
    sends nothing) or it calls pc.close()."""
    voice = vp.Voice(program)
    app = RTCPeerConnection()
    app.addTrack(AudioStreamTrack())
    channel = app.createDataChannel("oai-events")
    app_messages = []
    channel.on("message", app_messages.append)
    loop = asyncio.get_running_loop()
    answered = loop.create_future()

    async def offer(_):
        await app.setLocalDescription(await app.createOffer())
        voice.send(kind="offer", sdp=vp.one_ice_credential_set(app.localDescription.sdp))
        return (await voice.expect("offer"))["sdp"]

    page = Page(offer, "chromium_service.html", answered.set_result)
    server = await asyncio.start_server(page.serve, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    browser = Browser(f"http://127.0.0.1:{port}/")
    try:
        voice.send(kind="answer", sdp=await asyncio.wait_for(answered, 20))
        await app.setRemoteDescription(RTCSessionDescription((await voice.expect("answer"))["sdp"], "answer"))
        await vp.until(lambda: page.latest.get("channel") == "open" or page.latest.get("errors"), 20,
                       "the service's channel to open")
        assert not page.latest.get("errors"), page.latest
        await voice.expect("sound", side="service", timeout=10)
        await voice.expect("text", side="service", label="oai-events", text="hello from the service")
        voice.send(kind="text", side="service", label="oai-events", text="hello from the host")
        await vp.until(lambda: "hello from the host" in page.latest.get("messages", []), 10, "text at Chromium")
        await vp.until(lambda: channel.readyState == "open", 10, "the app's channel")
        assert not voice.of_kind("closed"), voice.of_kind("closed")

        if ending == "vanish":
            browser.vanish()
            gone, bound, want = time.monotonic(), 15, {"kind": "closed", "reason": "connection"}
        else:
            page.order = "close"
            await vp.until(lambda: page.latest.get("connection") == "closed by the page", 5, "the page to close")
            gone, bound, want = time.monotonic(), 1, {"kind": "closed"}
        closed = await voice.expect("closed", timeout=bound + 15)
        took = voice.arrival(closed) - gone
        print(f"the service's end ({ending}) was reported after {took:.2f} s")
        assert closed == want, closed
        assert took <= bound, took
        # The app is told at once (aiortc shows the close_notify on its DTLS
        # transport; it keeps its channel and connection states).
        await vp.until(lambda: app.sctp.transport.state == "closed", 2, "the app to hear of the end")
        print(f"the app heard of it {time.monotonic() - voice.arrival(closed):.2f} s after the report")
    finally:
        browser.end()
        server.close()
    await app.close()
    status, err = voice.finish()
    assert (status, err) == (0, b""), (status, err)
    assert len(voice.of_kind("closed")) == 1, voice.of_kind("closed")


def main():
    scenario = sys.argv[2] if len(sys.argv) > 2 else "media"
    status = vp.in_namespace("chr", dummy=True)
    if status is not None:
        sys.exit(status)
    async def run():
        if scenario in ("vanish", "close"):
            await service_session(sys.argv[1], scenario)
        else:
            await session(sys.argv[1], {"media": "close", "ended": "input", "silent": "silent"}[scenario])
        print("chromium", scenario, "passed")

    minutes = float(os.environ.get("NUBRA_VOICE_SILENT_MINUTES", "10"))
    vp.run_inside(run(), 90 if scenario != "silent" else minutes * 60 + 90)


if __name__ == "__main__":
    main()
