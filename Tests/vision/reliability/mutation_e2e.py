#!/usr/bin/python3
"""Bad input through the built nubra-vision program.

Mutated copies of the committed PDF and image fixtures go through every mode;
each run must end in one of two ways: status 0 with a result on standard
output and nothing on standard error, or status 1 with one of the program's
failure words on standard error and nothing on standard output. A signal, any
other status, any other word or a run past its deadline is a fault. Mutants
are drawn from a fixed seed, so a failing one can be made again; it is also
saved to the reported path.

Image headers that claim 50 000 x 50 000 pixels must be refused with
"too_large" before their pixels are allocated: the peak resident memory of the
run stays far below the 10 GB such a raster would take.

usage: mutation_e2e.py NUBRA_VISION GROUP FIXTURE_DIR...
GROUP: inspect | redact | frame | too_large
"""
import concurrent.futures
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

WORDS = {b"unreadable", b"encrypted", b"too_large", b"plan_mismatch", b"rendering_failed",
         b"internal_DecodingError", b"internal_EncodingError",
         b"internal_TextRecognitionError", b"internal_FaceDetectionError"}
RUN_DEADLINE = 120  # seconds: a run still going then counts as hung
IMAGE_MAGIC = (b"\x89PNG", b"\xff\xd8", b"GIF8", b"II*\0", b"MM\0*", b"RIFF")
SMALL_PEAK_KB = 200 * 1024  # a refused header needs no more than the program itself

PROGRAM = None


def run(mode, data):
    """(status, stdout, stderr, peak resident KB); status < 0 is a signal."""
    with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        given.write(data)
        given.seek(0)
        env = dict(os.environ, OMP_THREAD_LIMIT="1")
        child = subprocess.Popen([PROGRAM, mode], stdin=given, stdout=out, stderr=err, env=env)
        deadline = time.monotonic() + RUN_DEADLINE
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                child.kill()
                os.wait4(child.pid, 0)
                child.returncode = -1
                return None, b"", b"", 0
            time.sleep(0.005)
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return child.returncode, out.read(), err.read(), usage.ru_maxrss


def fixtures(dirs, suffixes):
    found = []
    for folder in dirs:
        for name in sorted(os.listdir(folder)):
            if name.lower().endswith(suffixes):
                with open(os.path.join(folder, name), "rb") as f:
                    found.append((name, f.read()))
    return found


def page_count(pdf):
    return max(1, len(re.findall(rb"/Type\s*/Page(?![a-zA-Z])", pdf)))


NUMBERS = [b"0", b"-1", b"1", b"65535", b"2147483648", b"99999999999", b"1e38", b"-0.0", b"3000", b"0.0001"]
INTERESTING = [0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE, 0x20, 0x0A, 0x25, 0x3C]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        if not data:
            data += bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
            continue
        kind = rng.randrange(8)
        at = rng.randrange(len(data))
        if kind == 0:  # flip bits
            for _ in range(rng.randint(1, 8)):
                data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        elif kind == 1:  # interesting bytes
            for _ in range(rng.randint(1, 4)):
                data[rng.randrange(len(data))] = rng.choice(INTERESTING)
        elif kind == 2:  # a number of the file's text made extreme
            numbers = [m.span() for m in re.finditer(rb"-?\d+(\.\d+)?", bytes(data))]
            if numbers:
                begin, end = rng.choice(numbers)
                data[begin:end] = rng.choice(NUMBERS)
        elif kind == 3:  # truncated
            del data[at:]
        elif kind == 4:  # a piece cut out
            del data[at:at + rng.randint(1, 64)]
        elif kind == 5:  # a piece repeated
            piece = data[at:at + rng.randint(1, 256)]
            data[at:at] = piece * rng.randint(1, 4)
        elif kind == 6:  # random bytes put in
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 32)))
        else:  # a big-endian 16 or 32-bit field made extreme (image headers)
            width = rng.choice((2, 4))
            value = rng.choice((0, 1, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF)) & ((1 << (8 * width)) - 1)
            data[at:at + width] = value.to_bytes(width, "big")
    return bytes(data)


def frame(plan, document):
    text = json.dumps(plan, separators=(",", ":")).encode()
    return struct.pack(">Q", len(text)) + text + document


def page_plan(rasterize):
    box = {"x": 0.1, "y": 0.1, "width": 0.5, "height": 0.06}
    placed = {"box": box, "original": "Jane Doe", "text": "[NAME]", "maxWidth": 0.5}
    return {"edits": [placed], "blurs": [{"x": 0.5, "y": 0.5, "width": 0.3, "height": 0.2}],
            "searchableText": [placed], "rasterize": rasterize}


def complete(document):
    """False when a written PDF or image visibly stops before its end."""
    if document.startswith(b"%PDF-"):
        return document.rstrip().endswith(b"%%EOF")
    if document.startswith(b"\x89PNG"):
        return document.endswith(b"IEND\xaeB`\x82")
    if document.startswith(b"\xff\xd8"):
        return document.endswith(b"\xff\xd9")
    if document.startswith(b"GIF8"):
        return document.endswith(b";")
    if document.startswith(b"RIFF"):
        return struct.unpack("<I", document[4:8])[0] + 8 == len(document)
    return True


def judge(mode, data, status, out, err):
    """None when the run ended in one of the two allowed ways, else the fault."""
    if status is None:
        return "no end within %d s" % RUN_DEADLINE
    if status < 0:
        return "killed by signal %d" % -status
    if status == 1:
        if err not in WORDS:
            return "status 1 with %r on standard error" % err[:200]
        if out:
            return "failure %r with %d bytes on standard output" % (err, len(out))
        return None
    if status != 0:
        return "status %d, standard error %r" % (status, err[:200])
    if err:
        return "success with %r on standard error" % err[:200]
    if mode == "redact":
        if not (out.startswith(b"%PDF-") or out.startswith(IMAGE_MAGIC)):
            return "success without a PDF or image: %r" % out[:16]
        if not complete(out):
            return "success with a document cut short: ends %r" % out[-16:]
        return None
    try:
        inspection = json.loads(out)
    except ValueError as error:
        return "success with output that is not JSON: %s" % error
    if not isinstance(inspection, dict) or not inspection.get("pages") or out.endswith(b"\n"):
        return "success with an unexpected inspection: %r" % out[:200]
    return None


def mutants(group, dirs):
    """(label, mode, input bytes) of one group, drawn from a fixed seed."""
    rng = random.Random("nubra-vision-" + group)
    pdfs = fixtures(dirs, (".pdf",))
    images = fixtures(dirs, (".png", ".jpg", ".jpeg", ".gif", ".tif", ".tiff", ".webp"))
    made = []
    if group == "inspect":
        # Recognition makes each successful run cost a fraction of a second:
        # fewer mutants here, the parsers get more of them under "redact".
        for i in range(72):
            name, data = rng.choice(images if i % 3 else pdfs)
            made.append(("%s #%d" % (name, i), ("inspect", "inspect-on-cpu")[i % 2], mutate(rng, data)))
    elif group == "redact":
        for i in range(180):
            name, data = rng.choice(images if i % 3 == 0 else pdfs)
            pages = page_count(data) if name.endswith(".pdf") else 1
            plan = {"pages": [page_plan(rasterize=(i + p) % 2 == 0) for p in range(pages)]}
            made.append(("%s #%d" % (name, i), "redact", frame(plan, mutate(rng, data))))
    elif group == "frame":
        # The length prefix and the plan text mutated, the document kept;
        # then well-formed plans whose values are extreme.
        name, document = min(pdfs, key=lambda f: len(f[1]))
        pages = page_count(document)
        for i in range(60):
            whole = frame({"pages": [page_plan(rasterize=i % 2 == 0) for _ in range(pages)]}, b"")
            made.append(("plan bytes #%d for %s" % (i, name), "redact", mutate(rng, whole) + document))
        image_name, image = min(images, key=lambda f: len(f[1]))
        for i in range(80):
            target, count = (document, pages) if i % 2 else (image, 1)
            plan = {"pages": [extreme(rng, page_plan(rasterize=rng.random() < 0.5)) for _ in range(count)]}
            made.append(("plan values #%d for %s" % (i, name if i % 2 else image_name), "redact", frame(plan, target)))
    return made


EXTREME_NUMBERS = [0.0, -0.0, 1.0, -1.0, 1e308, -1e308, 1e-308, 5e-324, 1e9, -1e9, 0.5, 2.0, 1e15]
EXTREME_TEXTS = ["", " ", "\u00e9\u0301" * 40, "\U0001F600" * 20, "W" * 5000, "a\tb\nc\r", "\u200b\u202e",
                 "\ufeff", "x" * 100000, "\u0000"]


def extreme(rng, value):
    """A copy of a plan value with some numbers, texts and lists made extreme."""
    if isinstance(value, dict):
        return {key: extreme(rng, item) for key, item in value.items()}
    if isinstance(value, list):
        items = [extreme(rng, item) for item in value]
        if items and rng.random() < 0.15:
            items = items * rng.choice((0, 50, 400))
        return items
    if isinstance(value, bool):
        return value
    if isinstance(value, float):
        return rng.choice(EXTREME_NUMBERS) if rng.random() < 0.5 else value
    if isinstance(value, str):
        return rng.choice(EXTREME_TEXTS) if rng.random() < 0.5 else value
    return value


def check_group(group, dirs, saved):
    cases = mutants(group, dirs)
    started = time.monotonic()
    faults = []
    counts = {}
    workers = max(1, min(4, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = {pool.submit(run, mode, data): (label, mode, data) for label, mode, data in cases}
        for future in concurrent.futures.as_completed(futures):
            label, mode, data = futures[future]
            status, out, err, _ = future.result()
            outcome = "ok" if status == 0 else (err.decode(errors="replace") if status == 1 else "fault")
            counts[outcome] = counts.get(outcome, 0) + 1
            fault = judge(mode, data, status, out, err)
            if fault:
                path = os.path.join(saved, re.sub(r"[^\w.-]+", "_", label))
                with open(path, "wb") as f:
                    f.write(data)
                faults.append("%s (%s): %s; input saved to %s" % (label, mode, fault, path))
    elapsed = time.monotonic() - started
    print("%s: %d runs in %.1f s: %s" % (group, len(cases), elapsed,
                                         ", ".join("%s %d" % item for item in sorted(counts.items()))))
    return faults


def png_claiming(width, height):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")


def jpeg_claiming(jpeg, width, height):
    """The JPEG with the size in its frame header replaced."""
    at = 2
    while at + 4 <= len(jpeg):
        marker, length = jpeg[at + 1], struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        if 0xC0 <= marker <= 0xC2:
            return jpeg[:at + 5] + struct.pack(">HH", height, width) + jpeg[at + 9:]
        at += 2 + length
    raise AssertionError("no frame header in the JPEG fixture")


def tiff_claiming(width, height):
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 1),
               (273, 4, 8 + 2 + 12 * 10 + 4), (277, 3, 1), (278, 4, height), (279, 4, width * height),
               (284, 3, 1)]
    body = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        body += struct.pack("<HHII", tag, kind, 1, value) if kind == 4 else struct.pack("<HHIHH", tag, kind, 1, value, 0)
    return b"II*\0" + struct.pack("<I", 8) + body + struct.pack("<I", 0) + b"\0" * 64


def check_too_large(dirs):
    jpeg = dict(fixtures(dirs, (".jpg",)))
    claims = [("PNG", png_claiming(50000, 50000)),
              ("JPEG", jpeg_claiming(jpeg[sorted(jpeg)[0]], 50000, 50000)),
              ("TIFF", tiff_claiming(50000, 50000))]
    faults = []
    for kind, data in claims:
        for mode, given in (("inspect", data), ("inspect-on-cpu", data),
                            ("redact", frame({"pages": [page_plan(False)]}, data))):
            status, out, err, peak = run(mode, given)
            print("%s header of 50000 x 50000 through %s: status %s, %r, peak %d KB" % (kind, mode, status, err, peak))
            if (status, out, err) != (1, b"", b"too_large"):
                faults.append("%s through %s: status %s, %r, %d bytes out" % (kind, mode, status, err, len(out)))
            if peak > SMALL_PEAK_KB:
                faults.append("%s through %s: peak resident memory %d KB" % (kind, mode, peak))
    return faults


def main():
    global PROGRAM
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    PROGRAM, group, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
    saved = tempfile.mkdtemp(prefix="vision-mutants-%s-%d-" % (group, os.getpid()))
    faults = check_too_large(dirs) if group == "too_large" else check_group(group, dirs, saved)
    for fault in faults:
        print("FAULT " + fault)
    if not faults:
        os.rmdir(saved) if not os.listdir(saved) else None
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
