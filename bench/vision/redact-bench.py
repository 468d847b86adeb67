#!/usr/bin/python3
"""Redaction benchmark: one US Letter page of text, rasterised, painted with
50 edits and 5 blurs, with 50 searchable texts, written as a new PDF by
`nubra-vision redact`; side by side in one run with `mutool draw -r 200` of
the same page (rendering to PNG), and the output size against the same
raster (taken out of our PDF) embedded by `img2pdf` as PNG.

usage: redact-bench.py NUBRA_VISION [RUNS]
Targets: time at most 1.2 x mutool's, size at most 1.0 x img2pdf's.
"""
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

FIRST = ["Alice", "Bruno", "Chloe", "Dmitri", "Elena", "Farid", "Greta", "Hiro", "Ines", "Jonas"]
LAST = ["Meyer", "Okafor", "Silva", "Novak", "Larsen"]


def letter_page():
    """A Letter page of 50 text lines, each with a name and an email address."""
    ops = ["0 g"]
    for n in range(50):
        first, last = FIRST[n % 10], LAST[n % 5]
        line = "%02d  %s %s  <%s.%s@example.org>  wrote about the quarterly figures" % (
            n + 1, first, last, first.lower(), last.lower())
        ops.append("BT /F1 10 Tf 54 %d Td (%s) Tj ET" % (740 - n * 14, line))
    content = "\n".join(ops).encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        b"/Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def plan_for(pdf_path):
    xml = subprocess.run(["pdftotext", "-bbox", pdf_path, "-"], capture_output=True, check=True).stdout.decode()
    words = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', xml)
    edits = []
    for x0, y0, x1, y1, word in words:
        if "@" in word:
            x0, y0, x1, y1 = map(float, (x0, y0, x1, y1))
            box = {"x": x0 / 612, "y": y0 / 792, "width": (x1 - x0) / 612, "height": (y1 - y0) / 792}
            edits.append({"box": box, "original": word, "text": "<Email %d>" % (len(edits) + 1),
                          "maxWidth": box["width"]})
    assert len(edits) == 50, len(edits)
    blurs = [{"x": 0.08, "y": 0.06 + 0.18 * i, "width": 0.25, "height": 0.05} for i in range(5)]
    return {"pages": [{"edits": edits, "blurs": blurs, "searchableText": edits, "rasterize": True}]}


def timed(command, stdin_bytes=None):
    start = time.perf_counter()
    run = subprocess.run(command, input=stdin_bytes, capture_output=True, timeout=120)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        raise SystemExit("%s failed: %r" % (command[0], run.stderr[:200]))
    return elapsed, run.stdout


def main():
    program = sys.argv[1]
    runs = max(1, min(int(sys.argv[2]) if len(sys.argv) > 2 else 10, 50))
    work = tempfile.mkdtemp(prefix="redact-bench-%d-" % os.getpid())
    try:
        pdf_path = os.path.join(work, "letter.pdf")
        with open(pdf_path, "wb") as f:
            f.write(letter_page())
        plan = json.dumps(plan_for(pdf_path)).encode()
        with open(pdf_path, "rb") as f:
            frame = struct.pack(">Q", len(plan)) + plan + f.read()
        png_path = os.path.join(work, "mutool.png")
        ours, theirs, startup = [], [], []
        output = b""
        timed([program, "redact"], frame)  # warm the page cache and fontconfig's
        timed(["mutool", "draw", "-q", "-r", "200", "-o", png_path, pdf_path, "1"])
        for _ in range(runs):  # interleaved, so both see the same machine load
            elapsed, output = timed([program, "redact"], frame)
            ours.append(elapsed)
            elapsed, _ = timed(["mutool", "draw", "-q", "-r", "200", "-o", png_path, pdf_path, "1"])
            theirs.append(elapsed)
            # The program's start-up alone (loading its shared libraries): a
            # bad command line ends before any input is read.
            start = time.perf_counter()
            subprocess.run([program], capture_output=True, timeout=60)
            startup.append(time.perf_counter() - start)
        out_path = os.path.join(work, "redacted.pdf")
        with open(out_path, "wb") as f:
            f.write(output)
        subprocess.run(["pdfimages", "-png", out_path, os.path.join(work, "raster")], check=True)
        raster = os.path.join(work, "raster-000.png")
        embedded = os.path.join(work, "img2pdf.pdf")
        subprocess.run(["img2pdf", "--pagesize", "Letter", "-o", embedded, raster], check=True)
        ours_median, theirs_median = statistics.median(ours), statistics.median(theirs)
        ours_size, theirs_size = len(output), os.path.getsize(embedded)
        print("redaction of a Letter page, 50 edits + 5 blurs + 50 searchable texts, %d runs (median)" % runs)
        print("  %-40s %8.1f ms" % ("nubra-vision redact (whole process)", ours_median * 1000))
        print("  %-40s %8.1f ms" % ("  of which start-up (usage exit)", statistics.median(startup) * 1000))
        print("  %-40s %8.1f ms" % ("mutool draw -r 200 -o page.png", theirs_median * 1000))
        print("  %-40s %8.2f   (target <= 1.2)" % ("time ratio", ours_median / theirs_median))
        print("  %-40s %8d bytes" % ("nubra-vision output PDF", ours_size))
        print("  %-40s %8d bytes" % ("same raster as PNG via img2pdf", theirs_size))
        print("  %-40s %8.2f   (target <= 1.0)" % ("size ratio", ours_size / theirs_size))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
