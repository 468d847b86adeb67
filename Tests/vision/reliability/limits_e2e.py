#!/usr/bin/python3
"""Hostile input and hostile surroundings through the built nubra-vision.

Every case is made here, at run time: PDFs whose images declare far more
pixels than the program accepts (JPEG 2000, JPEG, Flate and JBIG2 data), a
cut JPEG inside a PDF, a page dictionary nested past what MuPDF reads, a
PDF of 100 000 pages, an image larger than libvips's disc threshold, and
standard streams closed, full or read by nobody. Each case must end with its
word and status, within its time, under its peak memory, with nothing on
standard output on failure, nothing but the word on standard error, and
nothing left in the fresh TMPDIR each run gets (for the image case a TMPDIR
that cannot be written at all).

usage: limits_e2e.py NUBRA_VISION [CASE...]
"""
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from PIL import Image

PROGRAM = None
MEMORY_LIMIT_KB = 1536 * 1024  # every case, the accepted ones included
SMALL_KB = 400 * 1024  # a refusal from a header: no more than the program at rest


def pdf(objects):
    """A PDF of the given object bodies, 1 0 obj being the catalogue."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def stream(entries, data):
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(data)) + data + b"\nendstream"


def image_page(image_entries, image_data, page_entries=b""):
    """One Letter page showing one image over the whole page, and a line of text."""
    content = b"q 612 0 0 792 0 0 cm /Im0 Do Q BT /F1 24 Tf 72 700 Td (Hello Jane Doe) Tj ET"
    return pdf([b"<< /Type /Catalog /Pages 2 0 R >>",
                b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_entries +
                b"/Resources << /XObject << /Im0 4 0 R >> /Font << /F1 6 0 R >> >> /Contents 5 0 R >>",
                stream(b"/Type /XObject /Subtype /Image " + image_entries, image_data),
                stream(b"", content),
                b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])


def noise(width, height):
    return Image.frombytes("RGB", (width, height), bytes((i * 37) % 251 for i in range(width * height * 3)))


def j2k(width, height):
    """A small JPEG 2000 codestream whose SIZ marker declares width x height."""
    out = io.BytesIO()
    noise(16, 16).save(out, "JPEG2000", no_jp2=True)
    data = bytearray(out.getvalue())
    at = data.find(b"\xff\x51")
    # Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz: one tile of the whole size
    struct.pack_into(">IIIIII", data, at + 6, width, height, 0, 0, width, height)
    return bytes(data)


def jpeg(width, height, quality=90):
    out = io.BytesIO()
    noise(width, height).save(out, "JPEG", quality=quality)
    return out.getvalue()


def jpeg_claiming(width, height):
    """A small JPEG whose frame header declares width x height."""
    data = bytearray(jpeg(16, 16))
    at = 2
    while data[at + 1] not in (0xC0, 0xC1, 0xC2):
        at += 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
    struct.pack_into(">HH", data, at + 5, height, width)
    return bytes(data)


def jpx_pdf(width, height):
    return image_page(b"/Filter /JPXDecode", j2k(width, height))


def jpx_small_pdf():
    out = io.BytesIO()
    noise(64, 48).save(out, "JPEG2000")
    return image_page(b"/Filter /JPXDecode", out.getvalue())


def flate_pdf(width, height):
    return image_page(b"/Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode"
                      % (width, height), zlib.compress(b"\0" * 65536, 9))


def dct_claiming_pdf(width, height):
    # The dictionary says 16 x 16; the JPEG's own header, which its decoder
    # allocates for, says more.
    return image_page(b"/Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                      jpeg_claiming(width, height))


def jbig2_pdf(width, height):
    return image_page(b"/Width %d /Height %d /ImageMask true /Filter /JBIG2Decode" % (width, height), b"\0" * 64)


def inline_pdf(width, height):
    """A page drawing an inline image (no object of its own) that declares width x height."""
    content = (b"q 612 0 0 792 0 0 cm BI /W %d /H %d /CS /RGB /BPC 8 /F /Fl ID " % (width, height) +
               zlib.compress(b"\0" * 65536, 9) + b" EI Q")
    return pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", stream(b"", content)])


def cut_dct_pdf():
    data = jpeg(400, 400)
    return image_page(b"/Width 400 /Height 400 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                      data[:len(data) // 2])


def nested_pdf(depth):
    """The page dictionary with an unused key whose value nests `depth` dictionaries."""
    nested = b"<< /A " * depth + b"1" + b" >>" * depth
    return image_page(b"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", b"\x80",
                      b"/Unused " + nested + b" ")


def pages_pdf(count):
    kids = b" ".join(b"%d 0 R" % (4 + i) for i in range(count))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % count, stream(b"", b"")]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>"] * count
    return pdf(objects)


def png(width, height):
    out = io.BytesIO()
    Image.new("RGB", (width, height), (20, 120, 200)).save(out, "PNG")
    return out.getvalue()


def redact(document, pages=1, rasterize=True):
    page = {"edits": [], "blurs": [{"x": 0.1, "y": 0.1, "width": 0.2, "height": 0.2}], "searchableText": [],
            "rasterize": rasterize}
    plan = json.dumps({"pages": [page] * pages}).encode()
    return struct.pack(">Q", len(plan)) + plan + document


# name, mode, input maker, expected word (None: success), seconds, peak KB, surroundings
CASES = [
    ("JPEG 2000 header of 40000 x 40000", "inspect", lambda: jpx_pdf(40000, 40000), "too_large", 30, SMALL_KB, None),
    ("JPEG 2000 header of 40000 x 40000, redacted", "redact", lambda: redact(jpx_pdf(40000, 40000)),
     "too_large", 30, SMALL_KB, None),
    ("JPEG 2000 header of 20000 x 20000", "inspect-on-cpu", lambda: jpx_pdf(20000, 20000), "too_large", 30,
     SMALL_KB, None),
    ("JPEG 2000 within the budget", "inspect", jpx_small_pdf, None, 60, MEMORY_LIMIT_KB, None),
    ("Flate image declaring 40000 x 40000", "inspect", lambda: flate_pdf(40000, 40000), "too_large", 30, SMALL_KB,
     None),
    ("Flate image declaring 40000 x 40000, redacted", "redact", lambda: redact(flate_pdf(40000, 40000)),
     "too_large", 30, SMALL_KB, None),
    ("JPEG header of 60000 x 60000 under a 16 x 16 dictionary", "inspect", lambda: dct_claiming_pdf(60000, 60000),
     "too_large", 30, SMALL_KB, None),
    ("JBIG2 image declaring 200000 x 200000", "inspect", lambda: jbig2_pdf(200000, 200000), "too_large", 30,
     SMALL_KB, None),
    ("inline image declaring 40000 x 40000", "inspect", lambda: inline_pdf(40000, 40000), "too_large", 30,
     MEMORY_LIMIT_KB, None),
    ("JPEG cut short inside a PDF", "inspect", cut_dct_pdf, "unreadable", 60, MEMORY_LIMIT_KB, None),
    ("JPEG cut short inside a PDF, redacted", "redact", lambda: redact(cut_dct_pdf()), "unreadable", 60,
     MEMORY_LIMIT_KB, None),
    ("page dictionary nested 251 deep", "inspect", lambda: nested_pdf(251), "unreadable", 30, MEMORY_LIMIT_KB, None),
    ("page dictionary nested 251 deep, copied", "redact", lambda: redact(nested_pdf(251), rasterize=False),
     "unreadable", 30, MEMORY_LIMIT_KB, None),
    ("page dictionary nested 20 deep", "inspect", lambda: nested_pdf(20), None, 60, MEMORY_LIMIT_KB, None),
    ("100 000 pages", "inspect", lambda: pages_pdf(100000), "too_large", 30, MEMORY_LIMIT_KB, None),
    ("100 000 pages and a one-page plan", "redact", lambda: redact(pages_pdf(100000)), "plan_mismatch", 30,
     MEMORY_LIMIT_KB, None),
    ("image above libvips's disc threshold, TMPDIR unwritable", "redact", lambda: redact(png(6500, 6500)),
     None, 120, MEMORY_LIMIT_KB, "unwritable-tmpdir"),
    ("standard output closed", "inspect", lambda: jpx_small_pdf(), "internal_OutputError", 30, MEMORY_LIMIT_KB,
     "closed-output"),
    ("standard input closed", "inspect", lambda: b"", "internal_InputError", 30, MEMORY_LIMIT_KB, "closed-input"),
    ("standard error closed", "inspect", lambda: jpx_small_pdf(), "", 30, MEMORY_LIMIT_KB, "closed-error"),
    ("standard output full", "inspect", lambda: jpx_small_pdf(), "internal_OutputError", 60, MEMORY_LIMIT_KB,
     "full-output"),
    ("reader gone before the output", "redact", lambda: redact(png(64, 64)), "internal_OutputError", 30,
     MEMORY_LIMIT_KB, "gone-reader"),
]


def run(mode, data, surroundings, tmpdir):
    """(status, stdout, stderr, peak KB, seconds); status None when past its time."""
    env = dict(os.environ, OMP_THREAD_LIMIT="1", TMPDIR=tmpdir)
    with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as err:
        given.write(data)
        given.seek(0)
        stdin, stdout, close = given, subprocess.PIPE, None
        if surroundings == "closed-output":
            stdout, close = subprocess.DEVNULL, 1
        elif surroundings == "closed-input":
            close = 0
        elif surroundings == "closed-error":
            close = 2
        elif surroundings == "full-output":
            stdout = open("/dev/full", "wb")
        started = time.monotonic()
        child = subprocess.Popen([PROGRAM, mode], stdin=stdin, stdout=stdout, stderr=err, env=env,
                                 preexec_fn=(lambda: os.close(close)) if close is not None else None)
        if surroundings == "full-output":
            stdout.close()
        out = b""
        if child.stdout is not None:
            if surroundings == "gone-reader":
                child.stdout.close()
            else:
                out = child.stdout.read()
                child.stdout.close()
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - started
        err.seek(0)
        return os.waitstatus_to_exitcode(status), out, err.read(), usage.ru_maxrss, seconds


def check(case):
    name, mode, make, word, seconds, peak_kb, surroundings = case
    data = make()
    with tempfile.TemporaryDirectory(prefix="vision-limits-") as scratch:
        tmpdir = os.path.join(scratch, "tmp")
        os.mkdir(tmpdir)
        given_tmpdir = tmpdir
        if surroundings == "unwritable-tmpdir":
            # Not a folder at all: unwritable for root too.
            given_tmpdir = os.path.join(scratch, "file", "tmp")
            open(os.path.join(scratch, "file"), "wb").close()
        status, out, err, peak, took = run(mode, data, surroundings, given_tmpdir)
        left = os.listdir(tmpdir) + [n for n in os.listdir(scratch) if n not in ("tmp", "file")]
    faults = []
    print("%s (%s): status %s, %r, %d bytes out, %.1f s, peak %d MB"
          % (name, mode, status, err[:60], len(out), took, peak // 1024))
    if word is None:
        if (status, err) != (0, b"") or not out:
            faults.append("expected success, got status %s, %r" % (status, err[:200]))
    elif (status, err, out) != (1, word.encode(), b""):
        faults.append("expected %r and status 1, got status %s, %r, %d bytes out" % (word, status, err[:200], len(out)))
    if took > seconds:
        faults.append("took %.1f s, more than %d s" % (took, seconds))
    if peak > peak_kb:
        faults.append("peak resident memory %d MB, more than %d MB" % (peak // 1024, peak_kb // 1024))
    if left:
        faults.append("left behind in TMPDIR: %s" % left)
    return ["%s (%s): %s" % (name, mode, fault) for fault in faults]


def main():
    global PROGRAM
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    PROGRAM = sys.argv[1]
    chosen = [case for case in CASES if len(sys.argv) == 2 or case[0] in sys.argv[2:]]
    faults = [fault for case in chosen for fault in check(case)]
    for fault in faults:
        print("FAULT " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
