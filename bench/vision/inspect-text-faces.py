#!/usr/bin/python3
"""False faces on pages of text: pages of Debian's TeX documentation (tables
of contents, letters with address blocks, manuals; the same corpus as
passthrough-corpus.py, see there for the packages) go through "inspect", and
every face reported is counted. The same pages, rendered at 200 dpi, are also
given to the face detector tool in tiles of 1400 pixels (as inspection cuts
them), once with the program's detector ("nubra") and once with the bare
cascade it starts from ("haar-alt2-raw-n4"), to show what the confirmation
removes. Every face is printed, to be looked at: the corpus holds one
photograph of a person (etdipa's Images/diplomand_erklaerung.pdf, page 1),
every other face is a false one.

Documents are taken in name order, pages 2 to 4 of each (past a title page,
into tables of contents and text; pages 1 to 3 of a shorter one), until
PAGES pages.

usage: inspect-text-faces.py BUILD_DIR CORPUS_DIR [PAGES]   (default 300 pages;
       built with -DNUBRA_BENCH=ON)"""
import json
import os
import subprocess
import sys
import tempfile

from PIL import Image

TILE = 1400
OVERLAP = 200
PER_DOCUMENT = 3


def pages_of(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def documents(root):
    found = []
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            # Pictures, logos and covers are not pages of text.
            lower = name.lower()
            if lower.endswith(".pdf") and not any(w in lower for w in ("logo", "cover", "couverture", "icon", "bild",
                                                                         "image", "fond", "lion", "ozean", "hook",
                                                                         "screenshot")):
                found.append(os.path.join(folder, name))
    return found


def tiles(image):
    width, height = image.size
    xs = list(range(0, max(1, width - OVERLAP), TILE - OVERLAP))
    ys = list(range(0, max(1, height - OVERLAP), TILE - OVERLAP))
    for y in ys:
        for x in xs:
            yield image.crop((x, y, min(width, x + TILE), min(height, y + TILE)))


def main():
    build, root = sys.argv[1], sys.argv[2]
    wanted = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    program = os.path.join(build, "bin", "nubra-vision")
    tool = os.path.join(build, "bin", "inspect-face-detectors")
    chosen = []  # (document, first, last)
    total = 0
    for path in documents(root):
        if total >= wanted:
            break
        pages = pages_of(path)
        first = 2 if pages >= 4 else 1
        last = min(pages, first + PER_DOCUMENT - 1, first + wanted - total - 1)
        if last >= first:
            chosen.append((path, first, last))
            total += last - first + 1
    inspected_faces = []
    tool_faces = {"nubra": [], "haar-alt2-raw-n4": []}
    with tempfile.TemporaryDirectory(prefix="inspect-text-faces-%d-" % os.getpid()) as work:
        for path, first, last in chosen:
            part = os.path.join(work, "part.pdf")
            cut = subprocess.run(["qpdf", path, "--pages", path, "%d-%d" % (first, last), "--", part],
                                 capture_output=True)
            if cut.returncode not in (0, 3):  # 3: warnings only
                print("qpdf cannot cut %s" % path, flush=True)
                continue
            with open(part, "rb") as f:
                done = subprocess.run([program, "inspect"], stdin=f, capture_output=True, timeout=600)
            if done.returncode != 0:
                print("inspect failed on %s: %s" % (path, done.stderr.decode(errors="replace")), flush=True)
                continue
            for number, page in enumerate(json.loads(done.stdout)["pages"]):
                for face in page["faces"]:
                    inspected_faces.append((os.path.relpath(path, root), first + number, face))
            stem = os.path.join(work, "page")
            subprocess.run(["pdftoppm", "-r", "200", "-png", part, stem], check=True)
            pictures = []
            for name in sorted(os.listdir(work)):
                if name.startswith("page-") and name.endswith(".png"):
                    with Image.open(os.path.join(work, name)) as image:
                        for index, tile in enumerate(tiles(image.convert("RGB"))):
                            tile_path = os.path.join(work, "%s-tile%d.png" % (name[:-4], index))
                            tile.save(tile_path)
                            pictures.append(tile_path)
                    os.remove(os.path.join(work, name))
            for detector in tool_faces:
                listed = subprocess.run([tool, detector] + pictures, capture_output=True, text=True, check=True)
                for line in listed.stdout.splitlines():
                    if " done " not in line:
                        tool_faces[detector].append("%s %s" % (os.path.relpath(path, root), os.path.basename(line)))
            for tile_path in pictures:
                os.remove(tile_path)
            print("%-90s pages %d-%d: faces so far: inspect %d, tiles nubra %d, tiles haar %d" % (
                os.path.relpath(path, root)[-90:], first, last, len(inspected_faces), len(tool_faces["nubra"]),
                len(tool_faces["haar-alt2-raw-n4"])), flush=True)
    pages = sum(last - first + 1 for _, first, last in chosen)
    print("\n%d pages of %d documents" % (pages, len(chosen)))
    print("faces reported by inspect: %d on %d pages" % (
        len(inspected_faces), len({(p, n) for p, n, _ in inspected_faces})))
    for p, n, face in inspected_faces:
        print("  %s page %d: %s" % (p, n, face))
    for detector, found in tool_faces.items():
        print("faces found on the 1400-pixel tiles by %s: %d" % (detector, len(found)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
