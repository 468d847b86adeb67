#!/usr/bin/python3
"""nubra-vision's inspect modes end to end: failure words and statuses,
the output's shape, embedded text against poppler, recognised text accuracy.

usage: inspect_e2e.py PROGRAM FIXTURES"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

program, fixtures = sys.argv[1], sys.argv[2]
failures = []
USAGE = b"usage: nubra-vision inspect|inspect-on-cpu|redact"


def fixture(name):
    with open(os.path.join(fixtures, name), "rb") as f:
        return f.read()


def run(args, data):
    done = subprocess.run([program] + args, input=data, capture_output=True, timeout=300)
    return done.returncode, done.stdout, done.stderr


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")
    print(("ok   " if condition else "FAIL ") + name, flush=True)


def png_announcing(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0" * (width + 1))))


def framed(plan, document=b""):
    return struct.pack(">Q", len(plan)) + plan + document


# ---------------------------------------------------------------- failures
text_pdf = fixture("text.pdf")
failure_cases = [
    ("no mode", [], b"", USAGE, 64),
    ("two arguments", ["inspect", "inspect"], b"", USAGE, 64),
    ("mode in the wrong case", ["Inspect"], b"", USAGE, 64),
    ("empty input", ["inspect"], b"", b"unreadable", 1),
    ("arbitrary bytes", ["inspect-on-cpu"], os.urandom(3000).replace(b"%PDF-", b"xxxxx"), b"unreadable", 1),
    ("image over the pixel limit", ["inspect"], png_announcing(12001, 10000), b"too_large", 1),
    ("locked PDF", ["inspect"], fixture("locked.pdf"), b"encrypted", 1),
    ("signature after junk, not a PDF", ["inspect"], b"j" * 200 + b"%PDF-1.4\nnothing else", b"unreadable", 1),
    ("signature after byte 1019", ["inspect"], b"j" * 1020 + text_pdf, b"unreadable", 1),
    ("page with an empty box", ["inspect"], text_pdf.replace(b"/MediaBox [ 0 0 612 792 ]", b"/MediaBox [ 0 0 0 0     ]"),
     b"unreadable", 1),
    ("redact, empty input", ["redact"], b"", b"internal_DecodingError", 1),
    ("redact, zero plan length", ["redact"], b"\0" * 8 + text_pdf, b"internal_DecodingError", 1),
    ("redact, input shorter than announced", ["redact"], struct.pack(">Q", 16) + b"0123456789", b"plan_mismatch", 1),
    ("redact, five bytes", ["redact"], b"\0\0\0\0\x01", b"plan_mismatch", 1),
    ("redact, plan lacks a member", ["redact"], framed(b'{"pages":[{"edits":[],"blurs":[],"searchableText":[]}]}'),
     b"internal_DecodingError", 1),
]
for name, args, data, word, status in failure_cases:
    code, out, err = run(args, data)
    check(name, (code, out, err) == (status, b"", word), f"status {code}, stdout {out[:80]!r}, stderr {err!r}")

# Standard input that cannot be read (a directory) and standard output that
# takes nothing (/dev/full): the program's own words for both.
with tempfile.TemporaryDirectory() as folder:
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        done = subprocess.run([program, "inspect"], stdin=fd, capture_output=True, timeout=60)
    finally:
        os.close(fd)
    check("standard input unreadable", (done.returncode, done.stdout, done.stderr) == (1, b"", b"internal_InputError"),
          f"{done.returncode} {done.stderr!r}")
with open("/dev/full", "wb") as full:
    done = subprocess.run([program, "inspect"], input=text_pdf, stdout=full, stderr=subprocess.PIPE, timeout=300)
check("standard output full", (done.returncode, done.stderr) == (1, b"internal_OutputError"),
      f"{done.returncode} {done.stderr!r}")

# ---------------------------------------------------------------- success
code, out, err = run(["inspect"], text_pdf)
check("PDF inspects with nothing on standard error", code == 0 and err == b"", f"{code} {err!r}")
try:
    inspection = json.loads(out)
    compact = json.dumps(inspection, separators=(",", ":"), ensure_ascii=False).encode()
    pages = inspection["pages"]
    check("one compact object, no trailing newline", not out.endswith(b"\n") and b" \"" not in out
          and len(out) >= len(compact) - 64, out[-40:])
    check("two pages, annotations seen on the second", len(pages) == 2 and
          [p["hasAnnotations"] for p in pages] == [False, True])
    first = pages[0]["lines"]
    embedded = [line for line in first if line["source"] == "embedded"]
    recognized = [line for line in first if line["source"] == "recognized"]
    check("embedded lines first, then recognized", first == embedded + recognized and embedded and recognized,
          [line["source"] for line in first])
    check("embedded words of 'Hello  World'",
          embedded[0]["text"] == "Hello  World"
          and [(w["start"], w["length"]) for w in embedded[0]["words"]] == [(0, 5), (7, 5)], embedded[0])
    check("the same text recognised", any("Hello" in line["text"] for line in recognized),
          [line["text"] for line in recognized])
    check("every member of a page", all(list(p) == ["lines", "faces", "codes", "hasAnnotations"] for p in pages))
except (ValueError, KeyError, IndexError) as error:
    check("inspection JSON readable", False, repr(error))

code, cpu_out, err = run(["inspect-on-cpu"], text_pdf)
check("inspect-on-cpu gives the same inspection", code == 0 and cpu_out == out and err == b"")

code, out, err = run(["inspect"], b"junk" * 50 + text_pdf)
check("PDF after 200 bytes of junk is read as a PDF", code == 0 and err == b"" and
      json.loads(out)["pages"][0]["lines"][0]["text"] == "Hello  World", err)

code, out, err = run(["inspect"], fixture("half-transparent.png"))
check("an image is one page without annotations", code == 0 and err == b"" and json.loads(out) ==
      {"pages": [{"lines": [], "faces": [], "codes": [], "hasAnnotations": False}]}, out[:200])

code, out, err = run(["inspect"], fixture("codes.png"))
codes = json.loads(out)["pages"][0]["codes"] if code == 0 else []
check("codes: text payload, and the empty payload for raw bytes", err == b"" and
      sorted(c["payload"] for c in codes) == ["", "https://example.invalid/visit?id=42"], codes)

code, out, err = run(["inspect"], fixture("portrait.jpg"))
faces = json.loads(out)["pages"][0]["faces"] if code == 0 else []
check("the portrait's one face, where it is", err == b"" and len(faces) == 1 and
      abs(faces[0]["x"] - 0.34) < 0.04 and abs(faces[0]["y"] - 0.14) < 0.04 and
      abs(faces[0]["x"] + faces[0]["width"] - 0.52) < 0.05 and abs(faces[0]["y"] + faces[0]["height"] - 0.33) < 0.05,
      faces)


# ---------------------------------------------------------------- embedded text against poppler
def poppler_words(pdf_path, turned_pages=()):
    """Words of every page as (text, x, y, width, height) fractions of the
    displayed page. Poppler gives word boxes in displayed-page space but the
    page's size before its rotation, so turned pages have their sides swapped."""
    done = subprocess.run(["pdftotext", "-bbox-layout", pdf_path, "-"], capture_output=True, check=True)
    import xml.etree.ElementTree as ET
    root = ET.fromstring(done.stdout.decode("utf-8", "replace"))
    pages = []
    for index, page in enumerate(root.iter("{http://www.w3.org/1999/xhtml}page")):
        width, height = float(page.get("width")), float(page.get("height"))
        if index in turned_pages:
            width, height = height, width
        words = []
        for word in page.iter("{http://www.w3.org/1999/xhtml}word"):
            x0, y0, x1, y1 = (float(word.get(k)) for k in ("xMin", "yMin", "xMax", "yMax"))
            words.append((word.text or "", x0 / width, y0 / height, (x1 - x0) / width, (y1 - y0) / height))
        pages.append(words)
    return pages


def our_words(inspection):
    pages = []
    for page in inspection["pages"]:
        words = []
        for line in page["lines"]:
            if line["source"] != "embedded":
                continue
            scalars = list(line["text"])
            for word in line["words"]:
                box = word["box"]
                text = "".join(scalars[word["start"]:word["start"] + word["length"]])
                words.append((text, box["x"], box["y"], box["width"], box["height"]))
        pages.append(words)
    return pages


def agreement(ours, theirs, tolerance):
    """Share of poppler's words that we report with the same text and a box
    whose edges lie within tolerance (fraction of the page)."""
    matched = 0
    pool = list(ours)
    for text, x, y, w, h in theirs:
        for i, (t, ox, oy, ow, oh) in enumerate(pool):
            if t == text and abs(ox - x) < tolerance and abs(oy - y) < tolerance \
                    and abs(ox + ow - x - w) < tolerance and abs(oy + oh - y - h) < tolerance:
                matched += 1
                del pool[i]
                break
    return matched / max(1, len(theirs))


debian_pdfs = [p for p in ("/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                           "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf") if os.path.exists(p)]
check("a PDF from Debian's documentation is there", bool(debian_pdfs))
with tempfile.TemporaryDirectory(prefix=f"vision-inspect-{os.getpid()}-") as work:
    for source in debian_pdfs:
        name = os.path.basename(source)
        sample = os.path.join(work, "sample-" + name)
        turned = os.path.join(work, "turned-" + name)
        subprocess.run(["qpdf", source, "--pages", ".", "1-2", "--", sample], check=True)
        subprocess.run(["qpdf", sample, "--rotate=+90:2", turned], check=True)
        for label, path, turned_pages in (("", sample, ()), (" (page 2 turned 90 degrees)", turned, (1,))):
            with open(path, "rb") as f:
                code, out, err = run(["inspect"], f.read())
            if code != 0 or err:
                check(f"{name}{label} inspects", False, f"{code} {err!r}")
                continue
            ours, theirs = our_words(json.loads(out)), poppler_words(path, turned_pages)
            shares = [agreement(o, t, 0.006) for o, t in zip(ours, theirs) if t]
            check(f"{name}{label}: word boxes agree with poppler", len(ours) == len(theirs) and shares
                  and min(shares) >= 0.9, f"shares {[round(s, 3) for s in shares]}")


# ---------------------------------------------------------------- recognised text accuracy
def distance(a, b):
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i]
        for j, cb in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ca != cb)))
        previous = current
    return previous[-1]


def scan_like(png_path, out_path):
    """The page as a scanner gives it: slightly turned, soft, noisy, JPEG."""
    import random

    from PIL import Image, ImageFilter
    page = Image.open(png_path).convert("L").rotate(0.4, resample=Image.BICUBIC, fillcolor=255)
    page = page.filter(ImageFilter.GaussianBlur(0.7))
    noise = random.Random(7)
    pixels = page.load()
    for y in range(0, page.height, 3):
        for x in range(noise.randrange(3), page.width, 5):
            pixels[x, y] = max(0, min(255, pixels[x, y] + noise.randint(-40, 40)))
    page.convert("RGB").save(out_path, "JPEG", quality=70)


truth = fixture("prose.txt").decode().splitlines()
with tempfile.TemporaryDirectory(prefix=f"vision-ocr-{os.getpid()}-") as work:
    subprocess.run(["pdftoppm", "-r", "200", "-png", "-singlefile", os.path.join(fixtures, "prose.pdf"),
                    os.path.join(work, "page")], check=True)
    scan_like(os.path.join(work, "page.png"), os.path.join(work, "scan.jpg"))
    for label, name in (("a clean 200 ppi rendering", "page.png"), ("a scan-like 200 ppi JPEG", "scan.jpg")):
        with open(os.path.join(work, name), "rb") as f:
            code, out, err = run(["inspect"], f.read())
        if code != 0 or err:
            check(f"{label} inspects", False, f"{code} {err!r}")
            continue
        lines = sorted(json.loads(out)["pages"][0]["lines"], key=lambda line: line["box"]["y"])
        read = [line["text"] for line in lines]
        errors = sum(distance(t, r) for t, r in zip(truth, read)) + sum(len(t) for t in truth[len(read):])
        accuracy = 1 - errors / sum(len(t) for t in truth)
        print(f"     character accuracy on {label} of prose: {accuracy:.4f}")
        check(f"recognised text of {label} at least 95 % accurate", accuracy >= 0.95 and len(read) == len(truth),
              f"{accuracy:.4f}, {len(read)} lines")


# ---------------------------------------------------------------- a line across two tiles
# An A4 page is 1654 pixels wide at 200 ppi, more than one 1400-pixel tile:
# a line running to the right margin crosses the first tile's edge, and its
# last words stand in the second tile only. Every word comes back once.
line_words = "Morgen Abend Garten Fenster Wasser Land Meer See".split()
with tempfile.TemporaryDirectory(prefix=f"vision-tiles-{os.getpid()}-") as work:
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas as pdf_canvas
    path = os.path.join(work, "wide-line.pdf")
    page = pdf_canvas.Canvas(path, pagesize=A4)
    page.setFont("Helvetica", 22)
    text = " ".join(line_words)
    page.drawString(A4[0] - 30 - page.stringWidth(text, "Helvetica", 22), 600, text)
    page.save()
    with open(path, "rb") as f:
        code, out, err = run(["inspect"], f.read())
    recognised = []
    if code == 0:
        for line in json.loads(out)["pages"][0]["lines"]:
            if line["source"] == "recognized":
                scalars = list(line["text"])
                recognised += ["".join(scalars[w["start"]:w["start"] + w["length"]]) for w in line["words"]]
    check("a line across two tiles: every word recognised once",
          code == 0 and sorted(recognised) == sorted(line_words), f"{code} {err!r} {recognised}")

if failures:
    print("\n".join(["", "failed:"] + failures))
    sys.exit(1)
