"""End-to-end runs of nubra-voice between two aiortc peers (app and service)
inside a private network namespace.

usage: aiortc_session.py PROGRAM (media|agreed|closes)"""

import asyncio
import base64
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voicepeers as vp  # noqa: E402

SILENCE = bytes([0xF8, 0xFF, 0xFE])


def packet(i):
    """A 20 ms CELT packet (config 31, one frame) long enough never to be dropped."""
    return bytes([0xFC]) + i.to_bytes(2, "big") + bytes(range(17))


def b64(data):
    return base64.b64encode(data).decode()


def check_bridge_offer(sdp, with_channel):
    lines = sdp.replace("\r\n", "\n").split("\n")
    assert "a=rtpmap:111 OPUS/48000/2" in lines, sdp
    assert "a=fmtp:111 minptime=10;useinbandfec=1" in lines, sdp
    assert not any(l.startswith("a=rtcp-fb") for l in lines), sdp
    assert any(" msid:nubra " in l or l.startswith("a=msid:nubra ") for l in lines), sdp
    assert sum(l.startswith("m=audio") for l in lines) == 1, sdp
    assert sum(l.startswith("m=application") for l in lines) == (1 if with_channel else 0), sdp
    assert any(l.startswith("a=candidate:") and " 127.0.0." in l for l in lines), sdp


def check_paced(got, sent, label):
    """The packets arrive in order, at 20 ms pace, with silence before and after."""
    payloads = [p for _, p in got]
    first = payloads.index(sent[0])
    assert payloads[first:first + len(sent)] == sent, f"{label}: packets out of order or missing"
    assert SILENCE in payloads[:first], f"{label}: no silence before the sound"
    assert SILENCE in payloads[first + len(sent):], f"{label}: no silence after the sound"
    times = [t for t, _ in got[first:first + len(sent)]]
    gaps = [b - a for a, b in zip(times, times[1:])]
    median = statistics.median(gaps)
    span = times[-1] - times[0]
    expected = 0.020 * (len(sent) - 1)
    assert 0.015 <= median <= 0.025, f"{label}: median gap {median * 1000:.1f} ms"
    assert abs(span - expected) < 0.15, f"{label}: {span * 1000:.0f} ms for {expected * 1000:.0f} ms of sound"


async def media(program):
    voice = vp.Voice(program)
    session = vp.Session(voice)
    # Text for the app's channel goes in before that channel exists.
    early = lambda: voice.send(kind="text", side="app", label="oai-events", text="early <&> \u2028")
    offer, _ = await session.negotiate(before_answer=early)
    check_bridge_offer(offer, with_channel=True)

    await voice.expect("sound", side="app", timeout=10)
    await voice.expect("sound", side="service", timeout=10)
    await vp.until(lambda: session.app_channel.readyState == "open", 10, "the app's channel")
    await vp.until(lambda: "early <&> \u2028" in session.app_messages, 5, "the queued text at the app")

    # Sound to each side, in a burst, played at real-time pace.
    to_app = [packet(i) for i in range(25)]
    to_service = [packet(1000 + i) for i in range(25)]
    for p in to_app:
        voice.send(kind="sound", side="app", sound=b64(p))
    for p in to_service:
        voice.send(kind="sound", side="service", sound=b64(p))
    await asyncio.sleep(1.2)
    check_paced(vp.received(session.app), to_app, "app")
    check_paced(vp.received(session.service), to_service, "service")

    # Data both ways.
    session.app_channel.send("hello from the app")
    session.app_channel.send(b"bytes from the app")
    await voice.expect("text", side="app", label="oai-events", text="hello from the app")
    got = await voice.expect("text", side="app", text="bytes from the app")
    assert got.get("isBytes") is True and got.get("label") == "oai-events", got
    # Empty messages of both kinds keep their kind.
    session.app_channel.send("")
    await vp.until(lambda: {"kind": "text", "side": "app", "label": "oai-events"} in voice.of_kind("text"), 5,
                   "the empty text")
    session.app_channel.send(b"")
    await voice.expect("text", side="app", label="oai-events", isBytes=True, text=None)
    assert len(session.service_channels) == 1, "a second service channel for the app's own"
    service_channel = session.service_channels[0]
    assert service_channel.label == "oai-events"
    service_channel.send(b"\xff\xfe")
    got = await voice.expect("unreadable", side="service")
    assert set(got) == {"kind", "side"}, got
    service_channel.send("from the service")
    await voice.expect("text", side="service", label="oai-events", text="from the service")
    voice.send(kind="text", side="service", label="oai-events", text="to the service", isBytes=True)
    voice.send(kind="text", side="app", label="oai-events", text="to the app")
    await vp.until(lambda: b"to the service" in session.service_messages, 5, "bytes at the service")
    await vp.until(lambda: "to the app" in session.app_messages, 5, "text at the app")

    # The service closes its peer connection (SCTP ABORT, DTLS close_notify):
    # one close with no reason, at once, and the app is told at once too.
    await session.service.close()
    closed = await voice.expect("closed", timeout=1)
    assert closed == {"kind": "closed"}, closed
    # (aiortc keeps its channel and connection state; its DTLS transport
    # shows the close_notify.)
    await vp.until(lambda: session.app.sctp.transport.state == "closed", 2, "the app to hear of the end")
    await session.app.close()
    status, err = voice.finish()
    assert status == 0 and err == b"", (status, err)
    assert len(voice.of_kind("closed")) == 1, voice.of_kind("closed")


async def agreed(program):
    # A pre-negotiated channel with id 0 on both sides, empty labels.
    voice = vp.Voice(program)
    session = vp.Session(voice)
    offer, _ = await session.negotiate(channel_id=0)
    check_bridge_offer(offer, with_channel=True)
    voice.send(kind="text", side="service", text="early to the service")
    await vp.until(lambda: session.app_channel.readyState == "open", 10, "the app's channel")
    await vp.until(lambda: "early to the service" in session.service_messages, 10, "text at the service")
    session.app_channel.send("from the app")
    got = await voice.expect("text", side="app", text="from the app")
    assert "label" not in got and "isBytes" not in got, got
    session.service_channels[0].send(b"from the service")
    got = await voice.expect("text", side="service", text="from the service")
    assert got.get("isBytes") is True and "label" not in got, got
    voice.send(kind="text", side="app", text="to the app")
    await vp.until(lambda: "to the app" in session.app_messages, 5, "text at the app")
    # The service aborts its association alone, its transport still up: a
    # close with no reason, at once.
    await session.service.sctp.stop()
    closed = await voice.expect("closed", timeout=1)
    assert closed == {"kind": "closed"}, closed
    await session.close()
    status, err = voice.finish()
    assert status == 0 and err == b"", (status, err)
    assert len(voice.of_kind("closed")) == 1, voice.of_kind("closed")

    # An offer without a data channel section and without an id: no channel.
    voice = vp.Voice(program)
    session = vp.Session(voice)
    offer, _ = await session.negotiate(with_channel=False)
    check_bridge_offer(offer, with_channel=False)
    await voice.expect("sound", side="app", timeout=10)
    await session.close()
    status, err = voice.finish()
    assert status == 0 and err == b"", (status, err)


async def closes(program):
    # The 6001st sound for a player that has not started (keys in any case;
    # a kind value in another case is not a sound).
    voice = vp.Voice(program)
    line = ('{"KIND":"sound","Side":"service","sound":"%s"}\n' % b64(SILENCE)).encode()
    voice.send_raw(b'{"kind":"Sound","side":"service","sound":"AA=="}\n' * 10)
    voice.send_raw(line * 6000)
    await asyncio.sleep(0.3)
    assert not voice.of_kind("closed")
    voice.send_raw(line)
    got = await voice.expect("closed")
    assert got == {"kind": "closed", "reason": "too_much_sound"}, got
    voice.send_raw(line * 10)  # still read after the close
    status, err = voice.finish()
    assert (status, err) == (0, b""), (status, err)
    assert len(voice.of_kind("closed")) == 1

    # An offer that cannot be applied; the loop goes on to the end.
    voice = vp.Voice(program)
    voice.send(kind="offer", sdp="v=0\r\nnot a description\r\n")
    assert (await voice.expect("closed")) == {"kind": "closed", "reason": "offer"}
    voice.send(kind="sound", side="app", sound=b64(SILENCE))
    status, err = voice.finish()
    assert (status, err) == (0, b""), (status, err)
    assert not voice.of_kind("offer")

    # A good offer, then an answer that cannot be applied.
    voice = vp.Voice(program)
    session = vp.Session(voice)
    session.app.addTrack(vp.AudioStreamTrack())
    await session.app.setLocalDescription(await session.app.createOffer())
    voice.send(kind="offer", sdp=vp.one_ice_credential_set(session.app.localDescription.sdp))
    await voice.expect("offer")
    voice.send(kind="answer", sdp="v=0\r\n")
    assert (await voice.expect("closed")) == {"kind": "closed", "reason": "answer"}
    status, err = voice.finish()
    assert (status, err) == (0, b""), (status, err)
    assert not voice.of_kind("answer")
    await session.close()

    # Input the loop cannot read ends the program with status 1.
    for data in (b'{"kind":"offer","channel":70000}\n', b"\n", b"{not json}\n"):
        voice = vp.Voice(program)
        voice.send_raw(data)
        status, err = voice.finish()
        assert (status, err) == (1, b""), (data, status, err)
        assert [r for _, r in voice.reports] == [{"kind": "closed"}], (data, voice.reports)
    voice = vp.Voice(program)
    status, err = voice.finish()
    assert (status, err) == (0, b"") and [r for _, r in voice.reports] == [{"kind": "closed"}]


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    status = vp.in_namespace(scenario[:3])
    if status is not None:
        sys.exit(status)
    async def scenario_run():
        await {"media": media, "agreed": agreed, "closes": closes}[scenario](program)
        print(scenario, "passed")

    vp.run_inside(scenario_run(), 60)


if __name__ == "__main__":
    main()
