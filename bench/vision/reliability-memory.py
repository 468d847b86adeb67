#!/usr/bin/python3
"""Peak resident memory of `nubra-vision` over a PDF of 1 page and of N pages
(default 50) of the same kind: US Letter pages full of text, each page with
text of its own. Pages are handled one after another and each page's rasters
are freed before the next, so the long document should peak at about what one
page takes, plus the results gathered so far. Prints both peaks, their ratio
and the wall time, for "inspect" and for "redact" with every page rasterised.

usage: reliability-memory.py PROGRAM [PAGES]"""
import json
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


def measure(program, mode, data):
    """(peak resident MB, wall seconds, output bytes) of one run."""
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
        if child.returncode != 0:
            raise SystemExit("%s failed: status %d, %r" % (mode, child.returncode, err))
        return usage.ru_maxrss / 1024, wall, out.tell()


def main():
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


if __name__ == "__main__":
    main()
