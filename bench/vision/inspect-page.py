#!/usr/bin/python3
"""One US Letter page full of text: wall time and peak memory of
`nubra-vision inspect` against one pass of the `tesseract` command over the
same page rendered at 200 pixels per inch with the same model, measured side
by side in one run (the command as users run it, and with one thread).
Each is run a fixed number of times; medians are printed.

usage: inspect-page.py PROGRAM [RUNS [FILE.pdf:PAGE [BASELINE_PROGRAM]]]
    (needs python3-reportlab, poppler-utils, tesseract-ocr)
With FILE.pdf:PAGE that page of a real document is measured (cut out with
qpdf) in place of the generated one, the PDF page and its 200 ppi rendering
(as a scanned page) both; with BASELINE_PROGRAM another build is measured
beside it. CPU seconds (user + system) are printed beside wall seconds; pin
the run to cores with taskset to measure on a given number of processors."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

program = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
real_page = sys.argv[3] if len(sys.argv) > 3 else None
baseline = sys.argv[4] if len(sys.argv) > 4 else None

words = ("the of and to in is that for it as was with be by on not he this are or his from at which but have an "
         "they you were their one all we can her has there been if more when will would who so no budget library "
         "morning committee members garden window reading evening winter school teacher neighbour").split()


def measure(command, stdin_path, env=None):
    """Wall seconds, peak resident memory (MB) and CPU seconds of one run."""
    with open(stdin_path, "rb") as stdin:
        start = time.monotonic()
        process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   env=env)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
    errors = process.stderr.read()
    process.stderr.close()
    if status != 0:
        raise SystemExit(f"{command[0]} failed: {errors!r}")
    return wall, usage.ru_maxrss / 1024, usage.ru_utime + usage.ru_stime


with tempfile.TemporaryDirectory(prefix=f"inspect-page-{os.getpid()}-") as work:
    pdf_path = os.path.join(work, "page.pdf")
    if real_page:
        source, number = real_page.rsplit(":", 1)
        subprocess.run(["qpdf", "--empty", "--pages", source, number, "--", pdf_path], check=True)
    else:
        pdf = canvas.Canvas(pdf_path, pagesize=letter, invariant=1)
        pdf.setFont("Times-Roman", 11)
        for line in range(52):
            text = " ".join(words[(line * 7 + i * 3) % len(words)] for i in range(14)).capitalize() + "."
            pdf.drawString(60, 750 - 13.5 * line, text)
        pdf.showPage()
        pdf.save()
    subprocess.run(["pdftoppm", "-r", "200", "-png", "-singlefile", pdf_path, os.path.join(work, "page")], check=True)
    png_path = os.path.join(work, "page.png")

    one_thread = dict(os.environ, OMP_THREAD_LIMIT="1")
    default = {k: v for k, v in os.environ.items() if k != "OMP_THREAD_LIMIT"}
    cases = [
        ("nubra-vision inspect (PDF)", [program, "inspect"], pdf_path, default),
        ("nubra-vision inspect (scan)", [program, "inspect"], png_path, default),
        ("tesseract, default threads", ["tesseract", png_path, "-", "-l", "Latin", "--oem", "1"], os.devnull,
         default),
        ("tesseract, one thread", ["tesseract", png_path, "-", "-l", "Latin", "--oem", "1"], os.devnull,
         one_thread),
    ]
    if baseline:
        cases[2:2] = [("baseline inspect (PDF)", [baseline, "inspect"], pdf_path, default),
                      ("baseline inspect (scan)", [baseline, "inspect"], png_path, default)]
    results = {name: [] for name, *_ in cases}
    for _ in range(runs):
        for name, command, stdin_path, env in cases:  # interleaved: the same machine load for all
            results[name].append(measure(command, stdin_path, env))
    print(f"{len(os.sched_getaffinity(0))} processors, {runs} runs each, medians")
    print(f"{'':30} {'wall s':>8} {'CPU s':>8} {'peak MB':>8}")
    for name, values in results.items():
        print(f"{name:30} {statistics.median(v[0] for v in values):8.2f} "
              f"{statistics.median(v[2] for v in values):8.2f} {statistics.median(v[1] for v in values):8.0f}")
    tesseract_wall = statistics.median(v[0] for v in results["tesseract, one thread"])
    tesseract_cpu = statistics.median(v[2] for v in results["tesseract, one thread"])
    for name in [n for n in results if "inspect" in n]:
        wall = statistics.median(v[0] for v in results[name]) / tesseract_wall
        cpu = statistics.median(v[2] for v in results[name]) / tesseract_cpu
        print(f"{name} / single-threaded tesseract pass: wall {wall:.2f}, CPU {cpu:.2f} "
              f"(targets at most 1.0 and 3.0 with 4 processors)")
