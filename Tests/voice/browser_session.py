"""nubra-voice with browsers (headless Chromium, fake audio device; Firefox
ESR on one side where asked), inside a private network namespace.

"media": Chromium as the app, an aiortc peer as the service, which closes
its peer connection at the end; Chromium must hear of it within 2 s.

Two Chromium browsers, one each side, the host relaying every "sound" and
"text" report to the other side, Opus DTX on both ways: the service's
browser vanishes without a word ("vanish": "closed" with "connection" within
15 s), the service's page calls pc.close() ("close": "closed" with no reason
within 1 s), the host ends the input ("input"), or both microphones are
muted for ten minutes before the input ends ("silent": never closed;
NUBRA_VOICE_SILENT_MINUTES shortens it). The app (and, when the host ends
the session, the service too) must see its data channel or connection close
within 2 s of the "closed" report.

"mdns": neither page asks for a microphone, so both name their host
candidates by multicast DNS only; each must connect within 1 s of its
answer. "unreachable": the host leaves the candidates out of the app's offer
and of the bridge's answer, so that the app's ICE cannot succeed; the bridge
must report "connection" within the liveness bound (10 s) of the answer, and
the service must be told within 2 s. "firefox-app", "firefox-service":
Firefox ESR on that side, Chromium on the other, until the host ends the
input; "firefox-mdns": as "mdns", Firefox ESR the service.

usage: browser_session.py PROGRAM
       [media|vanish|close|input|silent|mdns|unreachable|firefox-app|firefox-service|firefox-mdns]"""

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
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voicepeers as vp  # noqa: E402
from aiortc import RTCPeerConnection, RTCSessionDescription  # noqa: E402
from aiortc.mediastreams import AudioStreamTrack  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
FIREFOX = shutil.which("firefox-esr") or "/usr/bin/firefox-esr"


class Browser:
    """A headless Chromium of its own (own profile, own process group) on
    one page; without media, no microphone is granted (and the page asks for
    none)."""

    def __init__(self, url, media=True):
        self.profile = tempfile.mkdtemp(prefix="nubra-voice-chromium-")
        flags = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"] if media else []
        flags += ["--headless=new",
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


class Firefox(Browser):
    """A headless Firefox ESR of its own (own profile, own process group) on
    one page, started with the page's address: no driver. Its profile grants
    the fake microphone without asking and lets audio play; everything that
    would reach out to the network by itself is switched off."""

    PREFS = {
        "media.navigator.permission.disabled": True,
        "media.navigator.streams.fake": True,
        "media.autoplay.default": 0,
        "media.autoplay.blocking_policy": 0,
        "browser.shell.checkDefaultBrowser": False,
        "browser.aboutwelcome.enabled": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "startup.homepage_welcome_url": "",
        "datareporting.policy.dataSubmissionEnabled": False,
        "datareporting.healthreport.uploadEnabled": False,
        "toolkit.telemetry.enabled": False,
        "app.update.enabled": False,
        "app.normandy.enabled": False,
        "extensions.update.enabled": False,
        "extensions.getAddons.cache.enabled": False,
        "browser.safebrowsing.malware.enabled": False,
        "browser.safebrowsing.phishing.enabled": False,
        "browser.safebrowsing.downloads.enabled": False,
        "browser.safebrowsing.provider.mozilla.updateURL": "",
        "network.captive-portal-service.enabled": False,
        "network.connectivity-service.enabled": False,
        "network.dns.disablePrefetch": True,
        "network.prefetch-next": False,
        "browser.newtabpage.enabled": False,
        "browser.topsites.contile.enabled": False,
        "services.settings.server": "http://127.0.0.1:9/",
        "browser.region.network.url": "",
        "dom.min_background_timeout_value": 4,
    }

    def __init__(self, url, media=True):
        self.profile = tempfile.mkdtemp(prefix="nubra-voice-firefox-")
        prefs = dict(self.PREFS)
        if not media:
            prefs["media.navigator.permission.disabled"] = False
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for key, value in prefs.items():
                f.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
        env = dict(os.environ, MOZ_HEADLESS="1")
        self.proc = subprocess.Popen([FIREFOX, "--headless", "--no-remote", "--profile", self.profile, url],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                     start_new_session=True)


class Page:
    """A small loopback HTTP server for the page: it serves the page, takes
    the page's offer and gives back the bridge's answer, and keeps the page's
    latest report."""

    def __init__(self, negotiate):
        self.negotiate = negotiate
        self.latest = {}
        with open(os.path.join(HERE, "chromium_page.html"), "rb") as f:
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
            if method == "GET" and path == "/":
                kind, out = "text/html", self.page
            elif method == "POST" and path == "/offer":
                out = (await self.negotiate(body.decode())).encode()
            elif method == "POST" and path == "/result":
                self.latest = json.loads(body)
            else:
                status = "404 Not Found"
            writer.write(f"HTTP/1.1 {status}\r\nContent-Type: {kind}\r\nContent-Length: {len(out)}\r\n"
                         f"Connection: close\r\n\r\n".encode() + out)
            await writer.drain()
        finally:
            writer.close()


async def session(program):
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
    browser = Browser(f"http://127.0.0.1:{port}/")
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

        # The service closes its peer connection: one "closed" with no reason
        # at once, and Chromium is told at once.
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


class PairPages:
    """The loopback HTTP server of two pages: the app's offer goes to the
    bridge, the bridge's offer to the service's page, its answer back to the
    bridge, the bridge's answer to the app. Each page's latest report is
    kept, with the time its data channel closed or its connection ended;
    the reply to a report carries an order for the page, if any."""

    def __init__(self, voice, unreachable_app=False):
        self.voice = voice
        self.unreachable_app = unreachable_app
        self.sdp = {}  # "app offer", "service answer"
        self.times = {}  # "answer sent", "app answered": monotonic times
        self.connected = {}  # role -> monotonic time its page first reported "connected"
        self.latest = {"app": {}, "service": {}}
        self.ended = {}  # role -> monotonic time of the first closed channel or ended connection
        self.orders = {"app": "", "service": ""}
        loop = asyncio.get_running_loop()
        self.bridge_offer = loop.create_future()
        self.service_answer = loop.create_future()
        with open(os.path.join(HERE, "chromium_pair.html"), "rb") as f:
            self.page = f.read()

    async def negotiate(self, app_offer):
        self.sdp["app offer"] = app_offer
        if self.unreachable_app:
            app_offer = without_candidates(app_offer)
        self.voice.send(kind="offer", sdp=app_offer)
        self.bridge_offer.set_result((await self.voice.expect("offer"))["sdp"])
        self.sdp["service answer"] = await self.service_answer
        self.times["answer sent"] = time.monotonic()
        self.voice.send(kind="answer", sdp=self.sdp["service answer"])
        answer = (await self.voice.expect("answer"))["sdp"]
        self.times["app answered"] = time.monotonic()
        return without_candidates(answer) if self.unreachable_app else answer

    def note(self, role, latest):
        self.latest[role] = latest
        if role not in self.connected and latest.get("connection") == "connected":
            self.connected[role] = time.monotonic()
        if role not in self.ended and (latest.get("channel") == "closed"
                                       or latest.get("connection") in ("closed", "failed")):
            self.ended[role] = time.monotonic()

    async def serve(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            request = head.decode("latin-1").split("\r\n")
            method, target, _ = request[0].split(" ", 2)
            url = urllib.parse.urlsplit(target)
            role = urllib.parse.parse_qs(url.query).get("role", [""])[0]
            length = 0
            for h in request[1:]:
                if h.lower().startswith("content-length:"):
                    length = int(h.split(":", 1)[1])
            body = await reader.readexactly(length) if length else b""
            status, kind, out = "200 OK", "text/plain", b""
            if method == "GET" and url.path == "/":
                kind, out = "text/html", self.page
            elif method == "POST" and url.path == "/offer":
                out = (await self.negotiate(body.decode())).encode()
            elif method == "POST" and url.path == "/await-offer":
                out = (await self.bridge_offer).encode()
            elif method == "POST" and url.path == "/answer":
                self.service_answer.set_result(body.decode())
            elif method == "POST" and url.path == "/result" and role in self.latest:
                self.note(role, json.loads(body))
                out, self.orders[role] = self.orders[role].encode(), ""
            else:
                status = "404 Not Found"
            writer.write(f"HTTP/1.1 {status}\r\nContent-Type: {kind}\r\nContent-Length: {len(out)}\r\n"
                         f"Connection: close\r\n\r\n".encode() + out)
            await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()


OTHER = {"app": "service", "service": "app"}


def without_candidates(sdp):
    return "".join(line for line in sdp.splitlines(keepends=True)
                   if not line.startswith(("a=candidate:", "a=end-of-candidates")))


def candidate_addresses(sdp):
    return [line.split()[4] for line in sdp.splitlines() if line.startswith("a=candidate:")]


async def relay(voice, counts):
    """The host's part: every "sound" and "text" report goes to the other
    side, as it comes."""
    done = 0
    while True:
        with voice.changed:
            fresh = [r for _, r in voice.reports[done:]]
            done = len(voice.reports)
        for r in fresh:
            side = r.get("side")
            try:
                if r.get("kind") == "sound" and side in OTHER:
                    counts[side] = counts.get(side, 0) + 1
                    voice.send(kind="sound", side=OTHER[side], sound=r["sound"])
                elif r.get("kind") == "text" and side in OTHER:
                    voice.send(kind="text", side=OTHER[side], label=r.get("label", ""), text=r.get("text", ""),
                               isBytes=r.get("isBytes", False))
            except (BrokenPipeError, ValueError):  # the input has ended
                return
        await asyncio.sleep(0.01)


def open_pair(scenario, port):
    """The app's and the service's browsers for the scenario: Firefox ESR on
    the side a "firefox-" scenario names ("firefox-mdns": the service),
    Chromium elsewhere; without microphones for "mdns" and "firefox-mdns"."""
    media = scenario not in ("mdns", "firefox-mdns")
    mic = "" if media else "&mic=none"
    kinds = {"app": Firefox if scenario == "firefox-app" else Browser,
             "service": Firefox if scenario in ("firefox-service", "firefox-mdns") else Browser}
    service = kinds["service"](f"http://127.0.0.1:{port}/?role=service{mic}", media)
    app = kinds["app"](f"http://127.0.0.1:{port}/?role=app{mic}", media)
    return app, service


# Scenarios whose namespace needs a default route: without a microphone's
# permission Chromium gathers on the interface of the default route only,
# and Firefox gathers nothing without one.
ROUTED = ("mdns", "firefox-app", "firefox-service", "firefox-mdns")


async def pair(program, scenario):
    voice = vp.Voice(program)
    pages = PairPages(voice, unreachable_app=scenario == "unreachable")
    server = await asyncio.start_server(pages.serve, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    counts = {}
    relaying = asyncio.get_running_loop().create_task(relay(voice, counts))
    app, service = open_pair(scenario, port)
    try:
        if scenario == "unreachable":
            # The service connects; the app, knowing no candidate of the
            # bridge's and offering none, never does.
            await vp.until(lambda: pages.latest["service"].get("channel") == "open"
                           or pages.latest["service"].get("errors"), 30, "the service's channel to open")
            assert not pages.latest["service"].get("errors"), pages.latest["service"]
            answered = voice.arrival(await voice.expect("answer", timeout=1))
            closed = await voice.expect("closed", timeout=20)
            took = voice.arrival(closed) - answered
            print(f"the app that never connected was reported after {took:.2f} s")
            assert closed == {"kind": "closed", "reason": "connection"}, closed
            assert took <= 12, took  # the bound, a watch period, and room for a loaded machine
            assert pages.latest["app"].get("connection") != "connected", pages.latest["app"]
            reported = voice.arrival(closed)
            await vp.until(lambda: "service" in pages.ended, 5, "the service's channel to close")
            late = pages.ended["service"] - reported
            print(f"the service's channel closed {late:.2f} s after the report: {pages.latest['service'].get('events')}")
            assert late <= 2, late
            return await finish_pair(voice, relaying, app, service, server)

        # Both channels open, greetings relayed across, sound both ways.
        for role in ("app", "service"):
            await vp.until(lambda: pages.latest[role].get("channel") == "open" or pages.latest[role].get("errors"),
                           30, f"the {role}'s channel to open")  # four ICE gatherings of up to 3 s
            assert not pages.latest[role].get("errors"), pages.latest[role]
        for role in ("app", "service"):
            hello = json.dumps({"type": "hello", "from": OTHER[role]}, separators=(",", ":"))
            await vp.until(lambda: hello in pages.latest[role].get("messages", []), 10, f"the greeting at the {role}")
        await vp.until(lambda: all(pages.latest[r].get("packetsReceived", 0) > 50 for r in OTHER), 10,
                       "sound at both pages")
        assert not voice.of_kind("closed"), voice.of_kind("closed")
        took = {"service": pages.connected["service"] - pages.times["answer sent"],
                "app": pages.connected["app"] - pages.times["app answered"]}
        print("connected after the answer (s): " + ", ".join(f"{r} {t:.3f}" for r, t in took.items()))
        print("candidates:", {what: candidate_addresses(sdp) for what, sdp in pages.sdp.items()})

        if scenario == "vanish":
            service.vanish()
            gone = time.monotonic()
            closed = await voice.expect("closed", timeout=30)
            took = voice.arrival(closed) - gone
            print(f"the vanished service was noticed after {took:.1f} s")
            assert closed == {"kind": "closed", "reason": "connection"}, closed
            assert took <= 15, took
        elif scenario == "close":
            pages.orders["service"] = "close"
            await vp.until(lambda: "closed by the page" in pages.latest["service"].get("events", []), 5,
                           "the service's page to close")
            gone = time.monotonic()
            closed = await voice.expect("closed", timeout=5)
            took = voice.arrival(closed) - gone
            print(f"the closed service was reported after {took:.2f} s")
            assert closed == {"kind": "closed"}, closed
            assert took <= 1, took
        elif scenario in ("mdns", "firefox-mdns"):
            for what in ("app offer", "service answer"):
                addresses = candidate_addresses(pages.sdp[what])
                assert addresses and all(a.endswith(".local") for a in addresses), (what, addresses)
            assert all(t <= 1 for t in took.values()), took
            voice.proc.stdin.close()
            closed = await voice.expect("closed", timeout=5)
            assert closed == {"kind": "closed"}, closed
        elif scenario in ("input", "firefox-app", "firefox-service"):
            voice.proc.stdin.close()
            closed = await voice.expect("closed", timeout=5)
            assert closed == {"kind": "closed"}, closed
        elif scenario == "silent":
            for role in OTHER:
                pages.orders[role] = "mute"
            await asyncio.sleep(5)
            before, start = dict(counts), time.monotonic()
            minutes = float(os.environ.get("NUBRA_VOICE_SILENT_MINUTES", "10"))
            while time.monotonic() - start < minutes * 60:
                await asyncio.sleep(5)
                assert not voice.of_kind("closed"), voice.of_kind("closed")
                for role in OTHER:
                    assert pages.latest[role].get("connection") == "connected", pages.latest[role]
            elapsed = time.monotonic() - start
            rates = {side: round((counts.get(side, 0) - before.get(side, 0)) / elapsed, 1) for side in OTHER}
            gaps = {}
            with voice.changed:
                for side in OTHER:
                    times = [t for t, r in voice.reports if t >= start and r.get("kind") == "sound"
                             and r.get("side") == side]
                    gaps[side] = round(max(b - a for a, b in zip(times, times[1:])), 2)
            print(f"silent for {elapsed:.0f} s, sound packets per second: {rates}, largest gaps (s): {gaps}")
            # DTX: far fewer packets than the 50 a second of live sound, yet
            # never a silence near the 3 s after which a peer counts as
            # disconnected.
            assert all(rate < 10 for rate in rates.values()), rates
            assert all(gap < 1.5 for gap in gaps.values()), gaps
            voice.proc.stdin.close()
            closed = await voice.expect("closed", timeout=5)
            assert closed == {"kind": "closed"}, closed

        # The app hears of the end at once: its channel or connection closes;
        # so does the service when the host ended the session.
        reported = voice.arrival(closed)
        for role in ("app",) if scenario in ("vanish", "close") else ("app", "service"):
            await vp.until(lambda: role in pages.ended, 5, f"the {role}'s channel to close")
            late = pages.ended[role] - reported
            print(f"the {role}'s channel closed {late:.2f} s after the report: {pages.latest[role].get('events')}")
            assert late <= 2, late
        assert len(voice.of_kind("closed")) == 1, voice.of_kind("closed")
    except BaseException:
        print("the pages' last reports:", json.dumps(pages.latest)[:2000])
        relaying.cancel()
        app.end()
        service.end()
        server.close()
        raise
    await finish_pair(voice, relaying, app, service, server)


async def finish_pair(voice, relaying, app, service, server):
    relaying.cancel()
    app.end()
    service.end()
    server.close()
    status, err = voice.finish()
    assert (status, err) == (0, b""), (status, err)
    assert len(voice.of_kind("closed")) == 1, voice.of_kind("closed")


def main():
    scenario = sys.argv[2] if len(sys.argv) > 2 else "media"
    status = vp.in_namespace("chr", dummy=True, route=scenario in ROUTED)
    if status is not None:
        sys.exit(status)
    async def run():
        if scenario == "media":
            await session(sys.argv[1])
        else:
            await pair(sys.argv[1], scenario)
        print("browsers", scenario, "passed")

    minutes = float(os.environ.get("NUBRA_VOICE_SILENT_MINUTES", "10"))
    vp.run_inside(run(), 90 if scenario != "silent" else minutes * 60 + 90)


if __name__ == "__main__":
    main()
