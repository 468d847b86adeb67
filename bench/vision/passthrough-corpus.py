#!/usr/bin/python3
"""Unchanged pages on real documents: every PDF of the corpus goes through
"redact" with a plan that keeps every page (rasterize false), and the output
is compared with the input by independent tools, page by page:
  - pdftotext's words of each page, as a multiset, equal the input's;
  - pdftoppm's renderings at 60 dpi differ by a mean grey difference under 2;
  - pdffonts lists the input's fonts (name, type, encoding, embedded, subset,
    ToUnicode) unchanged;
  - optional content comes along: the output has /OCProperties when the
    input has (and pdftotext's words, which leave hidden layers out, match);
  - qpdf --check passes;
  - the output is at most 1.1 times the input's size (the distribution of
    the ratio is printed).

The corpus is Debian's TeX documentation in five languages, unpacked (not
installed) from the packages
    texlive-lang-german texlive-lang-polish texlive-lang-czechslovak
    texlive-lang-french texlive-lang-greek
for example:
    mkdir corpus && cd corpus && apt-get download texlive-lang-german \
      texlive-lang-polish texlive-lang-czechslovak texlive-lang-french \
      texlive-lang-greek && for d in *.deb; do dpkg -x "$d" .; done
texlive-lang-arabic (Arabic and Persian documents, fonts without Unicode
maps) and r-doc-pdf (R's manuals, with CORPUS_MAX_PAGES=400) are corpora of
the same kind; microtype-DE.pdf of texlive-lang-german has optional content.
It takes every PDF of at most CORPUS_MAX_PAGES (default 30) pages (Type 1, Type 1C, Type 3, TrueType
and CID fonts, some not embedded, LaTeX ligature glyph names), at most
CORPUS_PER_FOLDER (default 3) of one documentation folder, in name order.

usage: passthrough-corpus.py NUBRA_VISION CORPUS_DIR [REPORT.json]"""
import collections
import json
import html as html_lib
import os
import re
import struct
import subprocess
import sys
import tempfile

MAX_PAGES = int(os.environ.get("CORPUS_MAX_PAGES", "30"))
PER_FOLDER = int(os.environ.get("CORPUS_PER_FOLDER", "3"))
DPI = 60


def run(args, data=None, timeout=300):
    return subprocess.run(args, input=data, capture_output=True, timeout=timeout)


def pages_of(path):
    info = run(["pdfinfo", path]).stdout.decode(errors="replace")
    for line in info.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def corpus(root):
    found = []
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if name.lower().endswith(".pdf"):
                found.append(os.path.join(folder, name))
    chosen = []
    per_folder = collections.Counter()
    for path in sorted(found):
        # Documentation folder: .../texlive-doc/<kind>/<package>
        parts = path.split(os.sep)
        key = os.sep.join(parts[: parts.index("texlive-doc") + 3]) if "texlive-doc" in parts else os.path.dirname(path)
        if per_folder[key] >= PER_FOLDER:
            continue
        pages = pages_of(path)
        if 0 < pages <= MAX_PAGES:
            chosen.append(path)
            per_folder[key] += 1
    return chosen


def redact_all_kept(program, path, out):
    with open(path, "rb") as f:
        document = f.read()
    pages = pages_of(path)
    plan = {"pages": [{"edits": [], "blurs": [], "searchableText": [], "rasterize": False}] * pages}
    text = json.dumps(plan).encode()
    done = run([program, "redact"], struct.pack(">Q", len(text)) + text + document)
    if done.returncode != 0:
        return done.stderr.decode(errors="replace").strip() or "exit %d" % done.returncode
    with open(out, "wb") as f:
        f.write(done.stdout)
    return None


def words_by_page(path):
    """The words of each page whose box lies on the page as displayed (the
    crop box): what is drawn outside it was never visible, and the output's
    page is the crop box."""
    html = run(["pdftotext", "-enc", "UTF-8", "-cropbox", "-bbox", path, "-"]).stdout.decode(errors="replace")
    # pdftotext gives the unturned size but words on the turned page.
    info = run(["pdfinfo", "-f", "1", "-l", "100000", path]).stdout.decode(errors="replace")
    turns = [int(r) for r in re.findall(r"^Page\s+\d+ rot:\s+(\d+)", info, re.M)]
    pages = []
    for number, chunk in enumerate(html.split("<page ")[1:]):
        size = re.match(r'width="([\d.]+)" height="([\d.]+)"', chunk)
        width, height = float(size.group(1)), float(size.group(2))
        if number < len(turns) and turns[number] % 180 != 0:
            width, height = height, width
        words = collections.Counter()
        for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>',
                             chunk):
            x = (float(m.group(1)) + float(m.group(3))) / 2
            y = (float(m.group(2)) + float(m.group(4))) / 2
            if 0 <= x <= width and 0 <= y <= height:
                words[html_lib.unescape(m.group(5))] += 1
        pages.append(words)
    return pages


def font_rows(path):
    lines = run(["pdffonts", path]).stdout.decode(errors="replace").splitlines()
    if len(lines) < 2:
        return []
    spans, i, dashes = [], 0, lines[1]
    while i < len(dashes):
        if dashes[i] == "-":
            j = i
            while j < len(dashes) and dashes[j] == "-":
                j += 1
            spans.append((i, j))
            i = j
        else:
            i += 1
    rows = []
    for line in lines[2:]:
        # name, type, encoding, emb, sub, uni (the object number may differ)
        fields = [line[a : b + 1].strip() for a, b in spans[:-1]]
        rows.append(tuple(fields[:6]))
    return sorted(rows)


def has_optional_content(path):
    """True when the document's catalog names optional content."""
    done = run(["qpdf", "--show-object=trailer", path])
    root = re.search(rb"/Root (\d+) 0 R", done.stdout)
    if not root:
        return False
    catalog = run(["qpdf", "--show-object=%s" % root.group(1).decode(), path]).stdout
    return b"/OCProperties" in catalog


def grey_pages(path, work, stem, *options):
    prefix = os.path.join(work, stem)
    run(["pdftoppm", "-r", str(DPI), "-gray", "-cropbox", *options, path, prefix])
    out = {}
    for name in sorted(os.listdir(work)):
        if name.startswith(stem + "-") and name.endswith(".pgm"):
            number = int(name[len(stem) + 1 : -4])
            out[number] = read_pgm(os.path.join(work, name))
            os.remove(os.path.join(work, name))
    return out


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at : at + width * height]


def mean_difference(a, b):
    if a[:2] != b[:2]:
        return 255.0
    pixels_a, pixels_b = a[2], b[2]
    return sum(abs(x - y) for x, y in zip(pixels_a, pixels_b)) / max(1, len(pixels_a))


def main():
    program, root = sys.argv[1], sys.argv[2]
    report_path = sys.argv[3] if len(sys.argv) > 3 else None
    files = corpus(root)
    results = []
    with tempfile.TemporaryDirectory(prefix="passthrough-corpus-%d-" % os.getpid()) as work:
        for index, path in enumerate(files):
            out = os.path.join(work, "out.pdf")
            result = {"path": os.path.relpath(path, root), "pages": pages_of(path), "size": os.path.getsize(path)}
            failure = redact_all_kept(program, path, out)
            if failure:
                result["failure"] = failure
                results.append(result)
                print("FAIL %s: %s" % (result["path"], failure), flush=True)
                continue
            result["ratio"] = os.path.getsize(out) / result["size"]
            before, after = words_by_page(path), words_by_page(out)
            result["text_pages_differing"] = [i + 1 for i in range(max(len(before), len(after)))
                                              if (before[i] if i < len(before) else None)
                                              != (after[i] if i < len(after) else None)]
            result["fonts_equal"] = font_rows(path) == font_rows(out)
            result["optional_content"] = has_optional_content(path)
            result["optional_content_kept"] = has_optional_content(out) or not result["optional_content"]
            check = run(["qpdf", "--check", out])
            result["qpdf"] = check.returncode
            grey_before, grey_after = grey_pages(path, work, "in"), grey_pages(out, work, "out")
            differences = [mean_difference(grey_before[n], grey_after.get(n, (0, 0, b""))) for n in sorted(grey_before)]
            if any(d >= 2 for d in differences):
                # Poppler draws a border for a link that has no appearance
                # of its own; links are not carried over, so such a page is
                # compared with the input drawn without annotations too.
                bare = grey_pages(path, work, "bare", "-hide-annotations")
                differences = [min(d, mean_difference(bare[n], grey_after.get(n, (0, 0, b""))))
                               for d, n in zip(differences, sorted(grey_before))]
            result["grey_max"] = max(differences) if differences else 0.0
            result["pages_over_2"] = [n + 1 for n, d in enumerate(differences) if d >= 2]
            ok = (not result["text_pages_differing"] and result["fonts_equal"] and result["qpdf"] == 0
                  and not result["pages_over_2"] and result["ratio"] <= 1.1 and result["optional_content_kept"])
            result["ok"] = ok
            results.append(result)
            print("%s %3d/%d %-70s pages %2d ratio %.3f grey %.2f text %s fonts %s qpdf %d" % (
                "ok  " if ok else "BAD ", index + 1, len(files), result["path"][-70:], result["pages"],
                result["ratio"], result["grey_max"], result["text_pages_differing"] or "=",
                "=" if result["fonts_equal"] else "DIFFER", result["qpdf"]), flush=True)
    good = [r for r in results if r.get("ok")]
    ratios = sorted(r["ratio"] for r in results if "ratio" in r)
    pages = sum(r["pages"] for r in results)
    print("\n%d documents, %d pages: %d pass every check" % (len(results), pages, len(good)))
    print("failures: %d; text differs on %d pages; fonts differ in %d documents; qpdf fails on %d; "
          "pages with grey difference >= 2: %d; optional content lost in %d of %d documents with it" % (
              sum("failure" in r for r in results),
              sum(len(r.get("text_pages_differing", [])) for r in results),
              sum(1 for r in results if r.get("fonts_equal") is False),
              sum(1 for r in results if r.get("qpdf", 0) != 0),
              sum(len(r.get("pages_over_2", [])) for r in results),
              sum(1 for r in results if r.get("optional_content_kept") is False),
              sum(1 for r in results if r.get("optional_content"))))
    if ratios:
        def q(p):
            return ratios[min(len(ratios) - 1, int(p * len(ratios)))]
        print("size ratio output/input: min %.3f, median %.3f, 90%% %.3f, max %.3f; over 1.1: %d" % (
            ratios[0], q(0.5), q(0.9), ratios[-1], sum(r > 1.1 for r in ratios)))
    if report_path:
        with open(report_path, "w") as f:
            json.dump(results, f, indent=1)
    return 0 if len(good) == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
