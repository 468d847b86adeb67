#!/usr/bin/python3
"""A small host for the Nubra companion programs.

It drives every program the way a host application does:

  vision   inspects a PDF with `nubra-vision inspect`, draws every line, word,
           face and code box it found onto a picture of the page, then redacts
           the PDF with `nubra-vision redact` by a plan built from the
           inspection (e-mail addresses and long numbers are replaced);
  speak    speaks sentences with `nubra-speak` and saves the Opus packets it
           writes as an Ogg Opus file that any player opens;
  speech   transcribes a recording (and the sentences just spoken) with
           `nubra-speech`, printing provisional and final lines as they come;
  voice    runs a WebRTC voice session through `nubra-voice` between two local
           peers (aiortc) playing the assistant app and its service, relaying
           audio and data-channel messages between them as a host would;
  capture  (root, inside a network namespace of its own) serves the gate on
           127.0.0.1:18887, starts `NubraCapture` and sends one HTTPS request
           from a program it catches.

Only Debian packages are used: python3, python3-pil, python3-aiortc,
python3-av and poppler-utils (pdftoppm) for the pictures, openssl and curl for
the capture step. A step whose program is not built, or whose tools are
missing, is skipped with a message.

    /usr/bin/python3 nubra_host.py [--bin DIR] [--out DIR] [STEP...]
"""

import argparse
import asyncio
import contextlib
import fractions
import importlib
import json
import math
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave


class Skip(Exception):
    """A step cannot run here; the message says why."""


class Failed(Exception):
    """A program did not do what the host expected."""


class Programs:
    """Finds the programs: in --bin DIR when given, else on PATH."""

    def __init__(self, bindir):
        self.bindir = bindir

    def find(self, name):
        if self.bindir:
            path = os.path.join(self.bindir, name)
            if os.access(path, os.X_OK):
                return path
            raise Skip(f"{name} is not built (not in {self.bindir})")
        path = shutil.which(name)
        if not path:
            raise Skip(f"{name} is not installed (not on PATH)")
        return path


def run(argv, data, timeout=120):
    """Runs a filter program over `data`; returns its standard output.

    A failing program reports one word on standard error and a non-zero exit
    status; the host turns that into an exception carrying both.
    """
    done = subprocess.run(argv, input=data, capture_output=True, timeout=timeout)
    name = os.path.basename(argv[0])
    if done.returncode != 0:
        word = done.stderr.decode("utf-8", "replace")
        raise Failed(f"{name} failed with {word!r} (status {done.returncode})")
    if done.stderr:                                  # a successful run says nothing there
        print(f"  note: {name} succeeded but wrote to standard error: {done.stderr[:200]!r}")
    return done.stdout


def need_module(name):
    """Imports a module, or skips the step naming the Debian package to install."""
    try:
        return importlib.import_module(name)
    except ImportError:
        package = "python3-" + name.split(".")[0].lower()
        raise Skip(f"the Python module {name} is missing (Debian package {package})")


# ---------------------------------------------------------------------------
# nubra-vision: inspect, draw, redact


SAMPLE_LINES = [
    "Invoice 2026-0042",
    "Customer: Jane Doe",
    "Email: jane.doe@example.com",
    "Phone: 555 0142 7788",
    "Please pay within 30 days.",
]


def sample_pdf(lines):
    """A one-page Letter PDF with the lines set in Helvetica, built by hand."""
    def escape(text):
        return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    shown = " T* ".join(f"({escape(line)}) Tj" for line in lines)
    content = f"BT /F1 16 Tf 24 TL 72 700 Td {shown} ET".encode("latin-1")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    pdf = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        pdf += b"%010d 00000 n \n" % offset
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(pdf)


def page_pictures(document, out, stem):
    """Pictures of the document's pages (PIL images), or [] without pdftoppm."""
    Image = need_module("PIL.Image")
    if not document.startswith(b"%PDF-"):
        from io import BytesIO
        return [Image.open(BytesIO(document)).convert("RGB")]
    if not shutil.which("pdftoppm"):
        print("  (no pictures: pdftoppm from poppler-utils is missing)")
        return []
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "in.pdf")
        with open(source, "wb") as f:
            f.write(document)
        subprocess.run(["pdftoppm", "-r", "100", "-png", source, os.path.join(scratch, stem)], check=True)
        names = sorted(n for n in os.listdir(scratch) if n.endswith(".png"))
        return [Image.open(os.path.join(scratch, n)).convert("RGB") for n in names]


def to_pixels(box, picture):
    """A box of the page (fractions, origin top left) in the picture's pixels."""
    w, h = picture.size
    return (box["x"] * w, box["y"] * h, (box["x"] + box["width"]) * w, (box["y"] + box["height"]) * h)


def draw_inspection(inspection, pictures, out):
    ImageDraw = need_module("PIL.ImageDraw")
    written = []
    for number, (page, picture) in enumerate(zip(inspection["pages"], pictures), start=1):
        pen = ImageDraw.Draw(picture)
        for line in page["lines"]:
            colour = (30, 90, 220) if line["source"] == "embedded" else (150, 40, 200)
            pen.rectangle(to_pixels(line["box"], picture), outline=colour, width=2)
            for word in line["words"]:
                pen.rectangle(to_pixels(word["box"], picture), outline=(20, 160, 60), width=1)
        for face in page["faces"]:
            pen.rectangle(to_pixels(face, picture), outline=(220, 30, 30), width=3)
        for code in page["codes"]:
            pen.rectangle(to_pixels(code["box"], picture), outline=(240, 140, 0), width=3)
        path = os.path.join(out, f"inspection-page-{number}.png")
        picture.save(path)
        written.append(path)
    return written


EMAIL = re.compile(r"[^@\s]+@[^@\s]+\.[A-Za-z]{2,}")
NUMBER = re.compile(r"\d{3,}")


def replacement(word):
    """What a word becomes in the redacted document, or None to keep it."""
    if EMAIL.fullmatch(word.strip(".,;:")):
        return "[email]"
    if NUMBER.fullmatch(word.strip(".,;:")):
        return "#" * len(word)
    return None


def redaction_plan(inspection):
    """Replaces every e-mail address and long number the inspection found.

    Boxes go back exactly as the inspection gave them. A page with an edit is
    rasterised, and its lines (as redacted) are laid over it as invisible text
    so that it stays searchable.
    """
    pages = []
    for page in inspection["pages"]:
        edits, searchable = [], []
        # The text layer, when the page has one, else what was recognised.
        sources = {line["source"] for line in page["lines"]}
        searched = "embedded" if "embedded" in sources else "recognized"
        for line in page["lines"]:
            text = line["text"]
            redacted = text
            for word in line["words"]:
                # start and length count code points, as Python strings do
                original = text[word["start"]:word["start"] + word["length"]]
                new = replacement(original)
                if new is None:
                    continue
                edits.append({"box": word["box"], "original": original, "text": new,
                              "maxWidth": max(word["box"]["width"], 1.0 - word["box"]["x"])})
                redacted = redacted.replace(original, new)
            if line["source"] == searched:
                searchable.append({"box": line["box"], "original": text, "text": redacted,
                                   "maxWidth": 1.0 - line["box"]["x"]})
        pages.append({"edits": edits, "blurs": page["faces"],
                      "searchableText": searchable, "rasterize": bool(edits or page["faces"])})
    return {"pages": pages}


def redact_input(plan, document):
    """The redact frame: 8-byte big-endian plan length, the plan, the document."""
    text = json.dumps(plan, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    return struct.pack(">Q", len(text)) + text + document


def step_vision(programs, args):
    vision = programs.find("nubra-vision")
    if args.document:
        with open(args.document, "rb") as f:
            document = f.read()
        print(f"  document: {args.document}")
    else:
        document = sample_pdf(SAMPLE_LINES)
        path = os.path.join(args.out, "sample.pdf")
        with open(path, "wb") as f:
            f.write(document)
        print(f"  document: {path} (made by this host)")

    started = time.monotonic()
    inspection = json.loads(run([vision, "inspect"], document))
    pages = inspection["pages"]
    print(f"  inspect: {len(pages)} page(s) in {time.monotonic() - started:.1f} s")
    for number, page in enumerate(pages, start=1):
        words = sum(len(line["words"]) for line in page["lines"])
        print(f"    page {number}: {len(page['lines'])} lines, {words} words, "
              f"{len(page['faces'])} faces, {len(page['codes'])} codes, "
              f"annotations: {page['hasAnnotations']}")
        for line in page["lines"][:8]:
            print(f"      {line['source']:10} {line['text']}")
    for path in draw_inspection(inspection, page_pictures(document, args.out, "page"), args.out):
        print(f"  drew the boxes: {path}")

    plan = redaction_plan(inspection)
    edits = sum(len(page["edits"]) for page in plan["pages"])
    started = time.monotonic()
    redacted = run([vision, "redact"], redact_input(plan, document))
    suffix = ".pdf" if redacted.startswith(b"%PDF-") else ".png"
    path = os.path.join(args.out, "redacted" + suffix)
    with open(path, "wb") as f:
        f.write(redacted)
    print(f"  redact: {edits} edits, {len(redacted)} bytes in {time.monotonic() - started:.1f} s: {path}")
    if suffix == ".pdf" and shutil.which("pdftotext"):
        text = subprocess.run(["pdftotext", path, "-"], capture_output=True, check=True).stdout.decode()
        print("  text of the redacted PDF: " + " | ".join(l for l in text.splitlines() if l.strip()))
        for page in plan["pages"]:
            for edit in page["edits"]:
                if edit["original"] in text:
                    raise Failed(f"{edit['original']!r} is still in the redacted PDF's text")
    for number, picture in enumerate(page_pictures(redacted, args.out, "redacted"), start=1):
        preview = os.path.join(args.out, f"redacted-page-{number}.png")
        picture.save(preview)
        print(f"  picture of the redacted page: {preview}")


# ---------------------------------------------------------------------------
# Opus packet records (the output of nubra-speak, the input of nubra-speech)


def read_records(stream):
    """Yields each record's packet as it arrives; an end mark yields b""."""
    while True:
        head = stream.read(2)
        if len(head) < 2:
            if head:
                raise Failed("the records end inside a length")
            return
        (length,) = struct.unpack(">H", head)
        packet = stream.read(length)
        if len(packet) != length:
            raise Failed("the records end inside a packet")
        yield packet


def packet_samples(packet):
    """Samples at 48 kHz in one Opus packet, from its TOC byte (RFC 6716 3.1)."""
    config, code = packet[0] >> 3, packet[0] & 3
    if config < 12:
        frame = (480, 960, 1920, 2880)[config & 3]          # SILK
    elif config < 16:
        frame = (480, 960)[config & 1]                       # hybrid
    else:
        frame = (120, 240, 480, 960)[config & 3]             # CELT
    frames = 1 if code == 0 else 2 if code in (1, 2) else packet[1] & 0x3F
    return frame * frames


def ogg_crc(data):
    """The Ogg page checksum: CRC-32 of polynomial 0x04C11DB7, unreflected, from 0."""
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def ogg_opus(packets, serial=0x4E554252):
    """An Ogg Opus file (RFC 7845) holding the raw packets, one per page."""
    pages = bytearray()

    def page(payload, granule, sequence, flags):
        lacing = bytes([255] * (len(payload) // 255) + [len(payload) % 255])
        head = struct.pack("<4sBBqIIIB", b"OggS", 0, flags, granule, serial, sequence, 0, len(lacing))
        body = bytearray(head + lacing + payload)
        struct.pack_into("<I", body, 22, ogg_crc(body))
        pages.extend(body)

    pre_skip = 312
    page(struct.pack("<8sBBHIhB", b"OpusHead", 1, 1, pre_skip, 48000, 0, 0), 0, 0, 2)
    vendor = b"nubra example host"
    page(b"OpusTags" + struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", 0), 0, 1, 0)
    granule = pre_skip
    for sequence, packet in enumerate(packets, start=2):
        granule += packet_samples(packet)
        page(packet, granule, sequence, 4 if sequence == len(packets) + 1 else 0)
    return bytes(pages)


# ---------------------------------------------------------------------------
# nubra-speak: sentences in, packet records out


SENTENCES = [
    {"text": "Good morning. The meeting starts at ten.", "language": "en-US", "marksEnd": True},
    {"text": "God morgen.", "language": "da", "marksEnd": True},
]


def step_speak(programs, args, results):
    speak = programs.find("nubra-speak")
    lines = "".join(json.dumps(s) + "\n" for s in SENTENCES).encode("utf-8")
    started = time.monotonic()
    child = subprocess.Popen([speak], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    child.stdin.write(lines)                         # a few lines: they fit in the pipe
    child.stdin.close()
    sentences, packets, first = [[]], [], None
    for packet in read_records(child.stdout):       # records arrive as they are encoded
        if first is None:
            first = time.monotonic() - started
        if packet:
            sentences[-1].append(packet)
            packets.append(packet)
        else:                                        # end mark: this sentence is complete
            sentences.append([])
    word = child.stderr.read().decode("utf-8", "replace")
    if child.wait() != 0:
        raise Failed(f"nubra-speak failed with {word!r} (status {child.returncode})")
    sentences.pop()                                  # nothing after the last end mark
    if len(sentences) != len(SENTENCES):
        raise Failed(f"expected {len(SENTENCES)} end marks, got {len(sentences)}")
    for sentence, spoken in zip(SENTENCES, sentences):
        ms = sum(packet_samples(p) for p in spoken) / 48
        print(f"  {sentence['language']:5} {len(spoken):4} packets, {ms:6.0f} ms: {sentence['text']}")
        if not spoken:
            raise Failed(f"no audio for {sentence['text']!r}")
    if any(packet_samples(p) != 960 for p in packets):
        raise Failed("a packet does not hold 20 ms")
    print(f"  first packet after {first:.2f} s, all {len(packets)} in {time.monotonic() - started:.2f} s")
    path = os.path.join(args.out, "speech.opus")
    with open(path, "wb") as f:
        f.write(ogg_opus(packets))
    print(f"  saved: {path} (Ogg Opus; play it with any audio player)")
    if shutil.which("opusdec"):                      # an independent decoder reads it back
        decoded = os.path.join(args.out, "speech.wav")
        subprocess.run(["opusdec", "--quiet", path, decoded], check=True, capture_output=True)
        with wave.open(decoded) as w:
            seconds = w.getnframes() / w.getframerate()
        print(f"  opusdec decodes it to {seconds:.2f} s of audio")
        if abs(seconds - len(packets) * 0.02) > 0.05:
            raise Failed(f"{len(packets)} packets of 20 ms decode to {seconds:.2f} s")
    if args.play:
        if not shutil.which("opusdec"):
            raise Skip("playing needs opusdec (Debian package opus-tools)")
        subprocess.run(["opusdec", "--quiet", path], check=True)   # no output file: the sound card
    records = b"".join(struct.pack(">H", len(p)) + p for p in sentences[0])
    results["english records"] = records


# ---------------------------------------------------------------------------
# nubra-speech: settings header, audio, result lines


RECORDINGS = [
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
    "/usr/share/pocketsphinx/test/data/goforward.raw",
]


def transcribe(speech, settings, audio, chunk, pace):
    """Streams `audio` into nubra-speech and prints its lines as they come.

    The audio is written in pieces by a thread while the lines are read, as a
    host does with live audio; `pace` seconds pass between pieces.
    """
    header = json.dumps(settings).encode("utf-8")
    child = subprocess.Popen([speech], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)

    def feed():
        try:
            child.stdin.write(struct.pack(">I", len(header)) + header)
            for start in range(0, len(audio), chunk):
                child.stdin.write(audio[start:start + chunk])
                child.stdin.flush()
                time.sleep(pace)
            child.stdin.close()
        except BrokenPipeError:
            pass                                     # the program failed; its word says why

    writer = threading.Thread(target=feed)
    writer.start()
    finals, provisional = [], 0
    for raw in child.stdout:
        line = json.loads(raw)
        if line["final"]:
            finals.append(line["text"])
            print(f"    final:       {line['text']!r} after {provisional} provisional lines")
            words = line.get("words", [])
            if words:
                timed = " ".join(f"{w['text']}@{w['start']:.2f}-{w['end']:.2f}" for w in words[:6])
                print(f"                 {timed}{' ...' if len(words) > 6 else ''}")
            provisional = 0
        else:
            provisional += 1                         # a later line replaces it
            if provisional <= 2:
                print(f"    provisional: {line['text']!r}")
    writer.join()
    word = child.stderr.read().decode("utf-8", "replace")
    if child.wait() != 0:
        raise Failed(f"nubra-speech failed with {word!r} (status {child.returncode})")
    return " ".join(t for t in finals if t.strip())


def step_speech(programs, args, results):
    speech = programs.find("nubra-speech")
    recording = args.recording or next((r for r in RECORDINGS if os.path.exists(r)), None)
    ran = False
    if recording:
        if recording.endswith(".wav"):
            with wave.open(recording) as w:
                if w.getnchannels() != 1 or w.getsampwidth() != 2:
                    raise Skip(f"{recording} is not 16-bit mono")
                rate, audio = w.getframerate(), w.readframes(w.getnframes())
        else:                                        # raw 16-bit mono at 16 kHz
            with open(recording, "rb") as f:
                rate, audio = 16000, f.read()
        print(f"  {recording} ({len(audio) / 2 / rate:.1f} s of PCM at {rate} Hz):")
        settings = {"language": "en-US", "sampleRate": rate, "words": [], "times": True}
        text = transcribe(speech, settings, audio, chunk=rate // 5, pace=0.0)
        print(f"  heard: {text!r}")
        ran = True
    records = results.get("english records")
    if records:
        print("  the English sentence spoken by nubra-speak, as Opus records:")
        settings = {"language": "en-US", "sampleRate": 48000, "isOpus": True, "words": []}
        text = transcribe(speech, settings, records, chunk=1000, pace=0.0)
        print(f"  heard: {text!r}  (said: {SENTENCES[0]['text']!r})")
        ran = True
    if not ran:
        raise Skip("no recording: give --recording FILE.wav, install pocketsphinx-testdata or build nubra-speak")


# ---------------------------------------------------------------------------
# nubra-voice: a session between two local WebRTC peers


def one_ice_credential_set(sdp):
    """Gives every bundled section the first section's ICE user and password.

    Browsers offer one set for a bundle; aiortc writes one per section. The
    bundle runs over the first section's transport, so its credentials serve.
    """
    ufrag = re.search(r"a=ice-ufrag:(\S+)", sdp)
    pwd = re.search(r"a=ice-pwd:(\S+)", sdp)
    if not ufrag or not pwd:
        return sdp
    sdp = re.sub(r"a=ice-ufrag:\S+", "a=ice-ufrag:" + ufrag.group(1), sdp)
    return re.sub(r"a=ice-pwd:\S+", "a=ice-pwd:" + pwd.group(1), sdp)


async def voice_session(voice, seconds):
    aiortc = need_module("aiortc")
    av = need_module("av")
    need_module("numpy")
    import numpy

    class Tone(aiortc.MediaStreamTrack):
        """20 ms frames of a sine tone, in real time."""
        kind = "audio"

        def __init__(self, hertz):
            super().__init__()
            self.hertz, self.sent, self.start = hertz, 0, None

        async def recv(self):
            if self.start is None:
                self.start = time.monotonic()
            wait = self.start + self.sent / 48000 - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            t = (numpy.arange(960) + self.sent) / 48000
            samples = (8000 * numpy.sin(2 * math.pi * self.hertz * t)).astype(numpy.int16)
            frame = av.AudioFrame.from_ndarray(samples.reshape(1, -1), format="s16", layout="mono")
            frame.sample_rate, frame.pts, frame.time_base = 48000, self.sent, fractions.Fraction(1, 48000)
            self.sent += 960
            return frame

    child = await asyncio.create_subprocess_exec(
        voice, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, limit=8 << 20)
    replies = asyncio.Queue()
    heard = {"app": 0, "service": 0}                 # "sound" reports by side
    texts = []                                       # (side, label, text) reports
    received = {"app": 0, "service": 0}              # frames each peer got from the bridge
    messages = {"app": [], "service": []}            # data-channel messages each peer got
    closed = asyncio.Event()
    ending = asyncio.Event()                         # no more commands once input is closed

    async def command(message):
        if ending.is_set():
            return
        child.stdin.write(json.dumps(message).encode("utf-8") + b"\n")
        await child.stdin.drain()

    async def reports():
        # The host's part: pass each side's audio and messages to the other side.
        async for raw in child.stdout:
            report = json.loads(raw)
            kind = report["kind"]
            if kind in ("offer", "answer"):
                await replies.put(report)
            elif kind == "sound":
                heard[report["side"]] += 1
                other = "service" if report["side"] == "app" else "app"
                await command({"kind": "sound", "side": other, "sound": report["sound"]})
            elif kind == "text":                     # empty members are left out
                label, text = report.get("label", ""), report.get("text", "")
                texts.append((report["side"], label, text))
                other = "service" if report["side"] == "app" else "app"
                await command({"kind": "text", "side": other, "label": label,
                               "text": text, "isBytes": report.get("isBytes", False)})
            elif kind == "unreadable":
                print(f"    unreadable message from {report['side']}")
            elif kind == "closed":
                print(f"    closed, reason {report.get('reason', '')!r}")
                closed.set()
                await replies.put(report)

    async def reply(kind):
        report = await asyncio.wait_for(replies.get(), 15)
        if report["kind"] != kind:
            raise Failed(f"expected an {kind!r} report, got {report}")
        return report["sdp"]

    async def drain(track, side):
        while True:
            try:
                await track.recv()
            except aiortc.mediastreams.MediaStreamError:
                return
            received[side] += 1

    reader = asyncio.create_task(reports())
    # No STUN or TURN server: the peers and the bridge meet on this machine's
    # own addresses (aiortc would otherwise ask a public STUN server).
    local = aiortc.RTCConfiguration(iceServers=[])
    app, service = aiortc.RTCPeerConnection(local), aiortc.RTCPeerConnection(local)
    try:
        app.addTrack(Tone(440))
        app.on("track", lambda track: asyncio.ensure_future(drain(track, "app")))
        service.on("track", lambda track: asyncio.ensure_future(drain(track, "service")))
        events = app.createDataChannel("oai-events")
        events.on("open", lambda: events.send('{"type":"session.update"}'))
        events.on("message", lambda m: messages["app"].append(m))

        @service.on("datachannel")
        def on_channel(channel):
            channel.on("message", lambda m: (messages["service"].append(m),
                                             channel.send('{"type":"session.created"}')))

        # The app's offer goes to the bridge; the bridge's offer goes to the service.
        await app.setLocalDescription(await app.createOffer())
        await command({"kind": "offer", "sdp": one_ice_credential_set(app.localDescription.sdp)})
        offer = await reply("offer")
        await service.setRemoteDescription(aiortc.RTCSessionDescription(offer, "offer"))
        service.addTrack(Tone(660))
        await service.setLocalDescription(await service.createAnswer())
        # The service's answer goes to the bridge; the bridge's answer goes to the app.
        await command({"kind": "answer", "sdp": service.localDescription.sdp})
        answer = await reply("answer")
        await app.setRemoteDescription(aiortc.RTCSessionDescription(answer, "answer"))
        print("    offer and answer exchanged through the bridge")

        await asyncio.sleep(seconds)
    finally:
        ending.set()
        child.stdin.close()                          # end of input closes the bridge
        try:
            await asyncio.wait_for(closed.wait(), 10)
            status = await asyncio.wait_for(child.wait(), 10)
        except asyncio.TimeoutError:
            child.kill()
            status = await child.wait()
        reader.cancel()
        await app.close()
        await service.close()
    print(f"    sound reports: {heard['app']} from the app, {heard['service']} from the service")
    print(f"    frames played: {received['service']} to the service, {received['app']} to the app")
    for side, label, text in texts:
        print(f"    text from {side} on {label!r}: {text}")
    if status != 0:
        raise Failed(f"nubra-voice ended with status {status}")
    if not heard["app"] or not heard["service"]:
        raise Failed("no audio was reported from one of the sides")
    if not messages["service"] or not messages["app"]:
        raise Failed("a data-channel message did not arrive")


def step_voice(programs, args):
    voice = programs.find("nubra-voice")
    need_module("aiortc")
    print(f"  two aiortc peers, {args.seconds} s of two-way audio")
    asyncio.run(voice_session(voice, args.seconds))


# ---------------------------------------------------------------------------
# NubraCapture: the host's gate and a caught program


GATE = ("127.0.0.1", 18887)


class Gate(threading.Thread):
    """The host's gate: answers CONNECT and tunnels to the named server.

    A real host inspects the traffic here; this one only records each CONNECT
    line and relays. `route` maps a server name to the address to dial.
    """

    def __init__(self, route):
        super().__init__(daemon=True)
        self.route, self.requests = route, []
        self.listener = socket.create_server(GATE, reuse_port=False)

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(conn,), daemon=True).start()

    def tunnel(self, conn):
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 8192:
            piece = conn.recv(4096)
            if not piece:
                conn.close()
                return
            head += piece
        request, _, rest = head.partition(b"\r\n\r\n")
        line = request.split(b"\r\n")[0].decode("latin-1")
        self.requests.append(line)
        method, target, _ = line.split(" ", 2)
        host, _, port = target.rpartition(":")
        try:
            server = socket.create_connection((self.route.get(host, host), int(port)), timeout=10)
        except OSError:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\n\r\n")
            conn.close()
            return
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        server.sendall(rest)
        relay = threading.Thread(target=self.pump, args=(server, conn), daemon=True)
        relay.start()
        self.pump(conn, server)
        relay.join()
        conn.close()
        server.close()

    @staticmethod
    def pump(source, sink):
        try:
            while piece := source.recv(65536):
                sink.sendall(piece)
            sink.shutdown(socket.SHUT_WR)             # pass the half-close on
        except OSError:
            pass

    def stop(self):
        self.listener.close()


def wait_for_line(stream, needle, seconds):
    """The first line of `stream` holding `needle`, read for at most `seconds`."""
    deadline = time.monotonic() + seconds
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        piece = os.read(stream.fileno(), 1)
        if not piece:                                # the program ended
            return line
        line += piece
        if piece == b"\n":
            if needle in line:
                return line
            line = b""
    return line


def stop(process, seconds=60):
    """Ends a program we started with SIGTERM (SIGKILL if it lingers); its status."""
    process.terminate()
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


def wait_for_port(address, port, seconds):
    deadline = time.monotonic() + seconds
    while True:
        try:
            socket.create_connection((address, port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def step_capture(programs, args):
    capture = programs.find("NubraCapture")
    if os.geteuid() != 0:
        raise Skip("needs root (it changes the firewall)")
    if not args.sandbox:
        raise Skip("runs only inside a network namespace of its own: give --sandbox there "
                   "(see run-example.sh)")
    for tool in ("ip", "openssl", "curl"):
        if not shutil.which(tool):
            raise Skip(f"{tool} is missing")
    with tempfile.TemporaryDirectory() as scratch, contextlib.ExitStack() as cleanup:
        os.chmod(scratch, 0o755)                     # the daemon may run as another user
        # A test server on an address of this namespace only (198.18.0.0/15 is
        # reserved for tests), with a throwaway certificate for nubra.test.
        subprocess.run(["ip", "link", "add", "nubra0", "type", "veth", "peer", "name", "nubra1"], check=True)
        cleanup.callback(subprocess.run, ["ip", "link", "del", "nubra0"], check=False)
        subprocess.run(["ip", "addr", "add", "198.18.0.1/24", "dev", "nubra0"], check=True)
        subprocess.run(["ip", "link", "set", "nubra0", "up"], check=True)
        subprocess.run(["ip", "link", "set", "nubra1", "up"], check=True)
        key, cert = os.path.join(scratch, "key.pem"), os.path.join(scratch, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=nubra.test", "-addext", "subjectAltName=DNS:nubra.test",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        server = subprocess.Popen(["openssl", "s_server", "-quiet", "-accept", "198.18.0.1:443",
                                   "-cert", cert, "-key", key, "-www"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cleanup.callback(stop, server)
        wait_for_port("198.18.0.1", 443, 10)

        # The host's side: its gate, and a configuration that names the
        # assistant app to catch and keeps the host itself out of the capture.
        gate = Gate({"nubra.test": "198.18.0.1"})
        gate.start()
        cleanup.callback(gate.stop)
        config = os.path.join(scratch, "capture.json")
        with open(config, "w") as f:
            json.dump({"caughtPrograms": ["assistant-app"], "excludedProcesses": [os.getpid()]}, f)
        daemon = subprocess.Popen([capture, config], stderr=subprocess.PIPE)
        try:
            # The daemon copies its two log lines to standard error; the first
            # says whether its rules are in place.
            started = wait_for_line(daemon.stderr, b"started: ", 20)
            print(f"  NubraCapture: {started.decode().strip()}")
            if b"started: true" not in started:
                raise Failed(f"NubraCapture did not start: {started + daemon.stderr.read()!r}")
            # The program the configuration names (on Linux a program is
            # named by its flatpak id, snap name or executable), then plain
            # curl, which is not caught.
            app = os.path.join(scratch, "assistant-app")
            shutil.copy(shutil.which("curl"), app)
            argv = ["--silent", "--show-error", "--max-time", "20", "--cacert", cert,
                    "--resolve", "nubra.test:443:198.18.0.1", "https://nubra.test/"]
            caught = subprocess.run([app] + argv, capture_output=True, timeout=30)
            plain = subprocess.run(["curl"] + argv, capture_output=True, timeout=30)
        finally:
            status = stop(daemon)                    # SIGTERM removes the rules
    print(f"  gate saw: {gate.requests}")
    print(f"  caught program: status {caught.returncode}, {len(caught.stdout)} bytes over TLS")
    print(f"  plain curl: status {plain.returncode}, {len(plain.stdout)} bytes, direct")
    print(f"  NubraCapture stopped with status {status}")
    if caught.returncode != 0 or gate.requests[:1] != ["CONNECT nubra.test:443 HTTP/1.1"]:
        raise Failed("the caught program's request did not go through the gate")
    if plain.returncode != 0 or len(gate.requests) != 1:
        raise Failed("plain curl did not go direct")
    if status != 0:
        raise Failed(f"NubraCapture ended with status {status}")


# ---------------------------------------------------------------------------


STEPS = ["vision", "speak", "speech", "voice", "capture"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("steps", nargs="*", metavar="STEP",
                        help="steps to run (default: all): " + ", ".join(STEPS))
    parser.add_argument("--bin", help="directory of the programs (default: PATH)")
    parser.add_argument("--out", default="nubra-host-out", help="where pictures and files go")
    parser.add_argument("--document", help="PDF or image to inspect and redact (default: a sample)")
    parser.add_argument("--recording", help="16-bit mono WAV file to transcribe")
    parser.add_argument("--seconds", type=float, default=3.0, help="length of the voice session")
    parser.add_argument("--play", action="store_true", help="play the spoken sentences too")
    parser.add_argument("--sandbox", action="store_true",
                        help="this runs as root in a network namespace of its own (capture step)")
    args = parser.parse_args()
    unknown = [s for s in args.steps if s not in STEPS]
    if unknown:
        parser.error("unknown step " + ", ".join(unknown) + "; the steps are " + ", ".join(STEPS))
    os.makedirs(args.out, exist_ok=True)
    programs = Programs(args.bin)
    results, failed = {}, []
    for name in args.steps or STEPS:
        print(f"{name}:")
        step = globals()["step_" + name]
        try:
            if name in ("speak", "speech"):
                step(programs, args, results)
            else:
                step(programs, args)
        except Skip as why:
            print(f"  skipped: {why}")
        except (Failed, subprocess.SubprocessError, OSError, ValueError, KeyError) as why:
            print(f"  FAILED: {type(why).__name__}: {why}")
            failed.append(name)
    if failed:
        print("failed steps: " + ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
