#!/usr/bin/python3
"""Face detectors measured on a small labelled set of real photographs that
Debian ships with scikit-image (python3-skimage): the 100 face and 100
non-face crops of its Labeled Faces in the Wild subset, its astronaut and
cameraman portraits, its other photographs (no faces) and rendered pages of
Debian's PDF manuals (no faces). Prints precision, recall and time per
detector. A detection counts when it overlaps a labelled face by an
intersection over union of at least 0.3.

usage: inspect-faces.py BUILD_DIR      (built with -DNUBRA_BENCH=ON)"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

build = sys.argv[1]
tool = os.path.join(build, "bin", "inspect-face-detectors")
data = "/usr/lib/python3/dist-packages/skimage/data"
# "nubra" is the program's own (OpenCV's alt2 cascade on plain luminance,
# four neighbours, at least 40 pixels, each face then confirmed by BlazeFace);
# the others are the candidates it was chosen from.
detectors = ["nubra", "dlib", "haar-default", "haar-alt2", "haar-alt2-raw", "haar-alt2-raw-n4", "haar-alt2-raw-n5",
             "lbp", "lbp-raw"]


def iou(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    w = min(ax + aw, bx + bw) - max(ax, bx)
    h = min(ay + ah, by + bh) - max(ay, by)
    if w <= 0 or h <= 0:
        return 0.0
    return w * h / (aw * ah + bw * bh - w * h)


with tempfile.TemporaryDirectory(prefix=f"inspect-faces-{os.getpid()}-") as work:
    labels = {}  # file -> list of face boxes (x, y, w, h), pixels, top-left
    crops = np.load(os.path.join(data, "lfw_subset.npy"))
    for i, crop in enumerate(crops):
        # Each 25 x 25 crop, four times larger, on a grey card with room around it.
        face = Image.fromarray((crop * 255).astype(np.uint8)).resize((100, 100), Image.LANCZOS)
        card = Image.new("L", (160, 160), 128)
        card.paste(face, (30, 30))
        path = os.path.join(work, f"lfw-{i:03d}.png")
        card.save(path)
        labels[path] = [(30, 30, 100, 100)] if i < 100 else []
    labels[os.path.join(data, "astronaut.png")] = [(176, 72, 92, 95)]
    labels[os.path.join(data, "camera.png")] = [(170, 95, 90, 100)]
    for name in ("coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png", "hubble_deep_field.jpg",
                 "coins.png", "horse.png", "page.png", "text.png", "brick.png", "grass.png", "gravel.png",
                 "retina.jpg", "ihc.png", "moon.png", "color.png", "logo.png"):
        labels[os.path.join(data, name)] = []
    for manual in ("/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                   "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"):
        if os.path.exists(manual):
            stem = os.path.join(work, os.path.basename(manual))
            subprocess.run(["pdftoppm", "-r", "100", "-png", "-f", "1", "-l", "4", manual, stem], check=True)
    for name in sorted(os.listdir(work)):
        if name.endswith(".pdf") or ".pdf-" in name:
            labels[os.path.join(work, name)] = []

    faces = sum(len(boxes) for boxes in labels.values())
    print(f"{len(labels)} images, {faces} labelled faces")
    print(f"{'detector':14} {'precision':>9} {'recall':>7} {'false':>6} {'seconds':>8}")
    for detector in detectors:
        done = subprocess.run([tool, detector] + list(labels), capture_output=True, text=True, check=True)
        found = {path: [] for path in labels}
        seconds = 0.0
        for line in done.stdout.splitlines():
            path, *rest = line.rsplit(" ", 4) if " done " not in line else line.rsplit(" ", 2)
            if rest[0] == "done":
                seconds += float(rest[1])
            else:
                found[path].append(tuple(float(v) for v in rest))
        true_positive = false_positive = 0
        for path, boxes in found.items():
            unmatched = list(labels[path])
            for box in boxes:
                best = max(unmatched, key=lambda face: iou(face, box), default=None)
                if best is not None and iou(best, box) >= 0.3:
                    true_positive += 1
                    unmatched.remove(best)
                else:
                    false_positive += 1
        precision = true_positive / max(1, true_positive + false_positive)
        recall = true_positive / faces
        print(f"{detector:14} {precision:9.3f} {recall:7.3f} {false_positive:6d} {seconds:8.2f}")
