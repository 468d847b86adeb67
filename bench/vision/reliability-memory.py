#!/usr/bin/python3
"""Peak resident memory of `nubra-vision` over a PDF of 1 page and of N pages
(default 50) of the same kind: US Letter pages full of text, each page with
text of its own. Pages are handled one after another and each page's rasters
are freed before the next, so the long document should peak at about what one
page takes, plus the results gathered so far. Prints both peaks, their ratio
and the wall time, for "inspect" and for "redact" with every page rasterised.

Then the limits: the largest image the image budget accepts inside a PDF, as
Flate, JPEG and JPEG 2000 data, drawn over a page of 3000 x 3000 points (a
raster of 6000 x 6000, so the image is decoded at full size), each through
"inspect" and a rasterising "redact", and the same image one pixel wider,
which must be refused with "too_large"; the peak must stay at most 1.5 GB.
Last a PDF of 100 000 pages, inspected (refused above the page limit) and
redacted with a one-page plan (refused as "plan_mismatch"), each within 60 s.

usage: reliability-memory.py PROGRAM [PAGES]
(reliability-memory.py --make KIND SIDE writes one of the image documents)"""
import io
import json
import math
import zlib
import os
import struct
import subprocess
import sys
import tempfile
import time

WORDS = ("the of and to in is that for it as was with be by on not this are or from at which but have an they "
         "you were their one all we can her has there been if more when will would who so no budget library "
         "morning committee members garden window reading evening winter school teacher neighbour").split()


def pdf_of(pages):
    """A plain PDF of `pages` Letter pages, 40 lines of 12-point Helvetica each."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    kids = []
    for number in range(pages):
        lines = []
        for row in range(40):
            words = [WORDS[(number * 7 + row * 13 + i * 5) % len(WORDS)] for i in range(12)]
            lines.append(b"BT /F1 12 Tf 54 %d Td (%s) Tj ET" % (740 - row * 17, " ".join(words).encode()))
        content = b"\n".join(lines)
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        content_id = len(objects)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                       b" /Contents %d 0 R >>" % content_id)
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), pages)
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for index, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (index, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def redact_frame(pages, document):
    box = {"x": 0.1, "y": 0.1, "width": 0.4, "height": 0.03}
    placed = {"box": box, "original": "the of and", "text": "[REDACTED]", "maxWidth": 0.4}
    page = {"edits": [placed], "blurs": [box], "searchableText": [placed], "rasterize": True}
    plan = json.dumps({"pages": [page] * pages}).encode()
    return struct.pack(">Q", len(plan)) + plan + document


def measure(program, mode, data, expected=None):
    """(peak resident MB, wall seconds, output bytes) of one run; the run must
    succeed, or fail with the `expected` word."""
    with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as out:
        given.write(data)
        given.seek(0)
        start = time.monotonic()
        child = subprocess.Popen([program, mode], stdin=given, stdout=out, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - start
        err = child.stderr.read()
        child.stderr.close()
        if (child.returncode, err) != ((0, b"") if expected is None else (1, expected)):
            raise SystemExit("%s: status %d, %r" % (mode, child.returncode, err))
        return usage.ru_maxrss / 1024, wall, out.tell()


def pdf_objects(objects):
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


def image_pdf(entries, data, side=3000):
    """One page of side x side points, the image drawn over all of it."""
    content = b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (side, side)
    return pdf_objects([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 4 0 R >>"
                        b" >> /Contents 5 0 R >>" % (side, side),
                        stream(b"/Type /XObject /Subtype /Image " + entries, data), stream(b"", content)])


def gradient(width, height):
    from PIL import Image
    return Image.linear_gradient("L").resize((width, height)).convert("RGB")


def flate_image(width, height):
    row = bytes(range(256)) * (width * 3 // 256) + bytes(width * 3 % 256)
    packer = zlib.compressobj(6)
    data = b"".join([packer.compress(row) for _ in range(height)] + [packer.flush()])
    return image_pdf(b"/Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode"
                     % (width, height), data)


def jpeg_image(width, height):
    out = io.BytesIO()
    gradient(width, height).save(out, "JPEG", quality=80)
    return image_pdf(b"/Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"
                     % (width, height), out.getvalue())


def jpx_image(width, height):
    out = io.BytesIO()
    gradient(width, height).save(out, "JPEG2000", quality_mode="rates", quality_layers=[50])
    return image_pdf(b"/Filter /JPXDecode", out.getvalue())


PIXEL_LIMIT = 120_000_000
BYTE_LIMIT = 4 * PIXEL_LIMIT
PEAK_LIMIT_MB = 1536
# The largest square each kind of data may have: 120 000 000 pixels, and
# for JPEG 2000 (decoded as 32-bit samples, 3 components) 480 MB of samples.
LARGEST = [("Flate", math.isqrt(PIXEL_LIMIT)), ("JPEG", math.isqrt(PIXEL_LIMIT)),
           ("JPEG 2000", math.isqrt(BYTE_LIMIT // 12))]
MAKERS = {"Flate": flate_image, "JPEG": jpeg_image, "JPEG 2000": jpx_image}


def made(kind, side):
    """The document, made by a process of its own: a run's peak counts the
    memory its parent held when it was started, and the pictures are large."""
    return subprocess.run([sys.executable, __file__, "--make", kind, str(side)], stdout=subprocess.PIPE,
                          check=True).stdout


def page_frame(pages):
    page = {"edits": [], "blurs": [{"x": 0.1, "y": 0.1, "width": 0.2, "height": 0.2}], "searchableText": [],
            "rasterize": True}
    plan = json.dumps({"pages": [page] * pages}).encode()
    return struct.pack(">Q", len(plan)) + plan


def limits(program):
    print()
    print("%-10s %-12s %-8s %12s %9s  %s" % ("data", "size", "mode", "peak MB", "wall s", "result"))
    worst = 0
    for kind, largest in LARGEST:
        for side, expected in ((largest, None), (largest + 1, b"too_large")):
            document = made(kind, side)
            for mode in ("inspect", "redact"):
                data = document if mode == "inspect" else page_frame(1) + document
                peak, wall, _ = measure(program, mode, data, expected)
                worst = max(worst, peak)
                print("%-10s %-12s %-8s %12.1f %9.1f  %s" % (kind, "%dx%d" % (side, side), mode, peak, wall,
                                                             (expected or b"accepted").decode()))
    print("largest peak: %.1f MB (limit %d MB): %s" % (worst, PEAK_LIMIT_MB, "ok" if worst <= PEAK_LIMIT_MB else "OVER"))
    pages = 100_000
    kids = b" ".join(b"%d 0 R" % (4 + i) for i in range(pages))
    many = pdf_objects([b"<< /Type /Catalog /Pages 2 0 R >>",
                        b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages, stream(b"", b"")] +
                       [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>"] * pages)
    for mode, data, expected in (("inspect", many, b"too_large"), ("redact", page_frame(1) + many, b"plan_mismatch")):
        peak, wall, _ = measure(program, mode, data, expected)
        print("%d pages through %s: %s in %.2f s (limit 60 s), peak %.1f MB: %s"
              % (pages, mode, expected.decode(), wall, peak, "ok" if wall <= 60 else "OVER"))


def main():
    if sys.argv[1] == "--make":
        side = int(sys.argv[3])
        sys.stdout.buffer.write(MAKERS[sys.argv[2]](side, side))
        return
    program = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    one, many = pdf_of(1), pdf_of(pages)
    print("%-8s %6s %12s %9s %12s" % ("mode", "pages", "peak MB", "wall s", "output KB"))
    for mode in ("inspect", "redact"):
        results = []
        for count, document in ((1, one), (pages, many)):
            data = document if mode == "inspect" else redact_frame(count, document)
            peak, wall, size = measure(program, mode, data)
            results.append(peak)
            print("%-8s %6d %12.1f %9.1f %12.1f" % (mode, count, peak, wall, size / 1024))
        print("%-8s peak of %d pages / peak of 1 page: %.2f" % (mode, pages, results[1] / results[0]))
    limits(program)


if __name__ == "__main__":
    main()
