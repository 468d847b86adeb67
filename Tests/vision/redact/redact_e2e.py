#!/usr/bin/python3
"""End-to-end checks of `nubra-vision redact`, judged with independent tools:
qpdf, pdfinfo, pdftotext, pdfimages, pdftoppm and tesseract.

usage: redact_e2e.py NUBRA_VISION FIXTURES_DIR
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

PROGRAM = None
FIXTURES = None


def frame(plan, document):
    text = json.dumps(plan).encode()
    return struct.pack(">Q", len(text)) + text + document


def page(edits=(), blurs=(), searchable=(), rasterize=False):
    return {"edits": list(edits), "blurs": list(blurs), "searchableText": list(searchable), "rasterize": rasterize}


def placed(box, original, text, max_width=None):
    return {"box": box, "original": original, "text": text,
            "maxWidth": box["width"] if max_width is None else max_width}


def redact(plan, document):
    run = subprocess.run([PROGRAM, "redact"], input=frame(plan, document), capture_output=True, timeout=120)
    return run.returncode, run.stdout, run.stderr


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def tool(*args, data=None):
    run = subprocess.run(list(args), input=data, capture_output=True, timeout=120)
    if run.returncode not in (0, 3):  # qpdf: 3 means warnings only
        raise AssertionError("%s failed: %s" % (args[0], run.stderr.decode(errors="replace")))
    return run.stdout


class Workspace(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="redact-e2e-%d-" % os.getpid())

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def save(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def redact_ok(self, plan, document, name="out.pdf"):
        status, out, err = redact(plan, document)
        self.assertEqual((status, err), (0, b""))
        return self.save(name, out)

    def pdfinfo(self, path):
        info = tool("pdfinfo", "-f", "1", "-l", "100", path).decode()
        pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
        sizes = [(float(w), float(h)) for w, h in re.findall(r"^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)", info, re.M)]
        rotations = [int(r) for r in re.findall(r"^Page\s+\d+ rot:\s+(\d+)", info, re.M)]
        return pages, sizes, rotations, info

    def images(self, path):
        rows = tool("pdfimages", "-list", path).decode().splitlines()[2:]
        return [(int(r.split()[0]), int(r.split()[3]), int(r.split()[4]), r.split()[5]) for r in rows if r.strip()]

    def text(self, path, *pages):
        return tool("pdftotext", *pages, path, "-").decode()

    def qdf(self, path):
        out = os.path.join(self.dir, "qdf.pdf")
        tool("qpdf", "--qdf", "--object-streams=disable", path, out)
        with open(out, "rb") as f:
            return f.read()

    def assert_qpdf_check(self, path):
        run = subprocess.run(["qpdf", "--check", path], capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout.decode() + run.stderr.decode())


def word_boxes(path, size=(612, 792)):
    """Word boxes of the input page 1 as pdftotext sees them, as page fractions."""
    xml = tool("pdftotext", "-bbox", "-f", "1", "-l", "1", path, "-").decode()
    words = []
    for x0, y0, x1, y1, word in re.findall(
            r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', xml):
        x0, y0, x1, y1 = map(float, (x0, y0, x1, y1))
        words.append((word, {"x": x0 / size[0], "y": y0 / size[1], "width": (x1 - x0) / size[0],
                             "height": (y1 - y0) / size[1]}))
    return words


def union(boxes):
    x0 = min(b["x"] for b in boxes)
    y0 = min(b["y"] for b in boxes)
    x1 = max(b["x"] + b["width"] for b in boxes)
    y1 = max(b["y"] + b["height"] for b in boxes)
    return {"x": x0, "y": y0, "width": x1 - x0, "height": y1 - y0}


def invisible_texts(qdf_bytes):
    """The strings shown by Tj in the decompressed file, decoded through the
    ToUnicode map of the embedded font (each text object on its own)."""
    mapping = {}
    for block in re.findall(rb"beginbfchar\s*(.*?)\s*endbfchar", qdf_bytes, re.S):
        for code, uni in re.findall(rb"<([0-9A-Fa-f]{4})>\s*<([0-9A-Fa-f]+)>", block):
            mapping[int(code, 16)] = bytes.fromhex(uni.decode()).decode("utf-16-be")
    shown = []
    for hexstring in re.findall(rb"<([0-9A-Fa-f]*)>\s*Tj", qdf_bytes):
        codes = [int(hexstring[i:i + 4], 16) for i in range(0, len(hexstring), 4)]
        shown.append("".join(mapping.get(c, "\ufffd") for c in codes))
    return shown


def render_gray(path, dpi, page_number=1):
    """(width, height, bytes) of a page rendered by pdftoppm as 8-bit grey."""
    data = tool("pdftoppm", "-cropbox", "-gray", "-r", str(dpi), "-f", str(page_number), "-l", str(page_number), path)
    match = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(match.group(1)), int(match.group(2))
    return width, height, data[match.end():]


def mutool_gray(path, dpi, folder):
    """(width, height, bytes) of page 1 rendered by MuPDF's mutool as 8-bit grey."""
    out = os.path.join(folder, "mutool.pgm")
    tool("mutool", "draw", "-q", "-r", str(dpi), "-c", "gray", "-o", out, path, "1")
    with open(out, "rb") as f:
        data = f.read()
    match = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", data)
    return int(match.group(1)), int(match.group(2)), data[match.end():]


def ocr(path, dpi=150):
    png = path + ".png"
    subprocess.run(["pdftoppm", "-png", "-r", str(dpi), "-singlefile", path, path], check=True, timeout=120)
    run = subprocess.run(["tesseract", png, "stdout"], capture_output=True, timeout=120)
    return run.stdout.decode(errors="replace")


class VectorPages(Workspace):
    def test_unchanged_pages_are_redrawn_as_vectors_with_nothing_else_carried(self):
        ignored = placed({"x": 0, "y": 0, "width": 1, "height": 1}, "First", "Nothing")
        plan = {"pages": [page([ignored], [{"x": 0, "y": 0, "width": 1, "height": 1}], [ignored]), page()]}
        path = self.redact_ok(plan, fixture("two-pages.pdf"))
        self.assert_qpdf_check(path)
        pages, sizes, rotations, info = self.pdfinfo(path)
        self.assertEqual(pages, 2)
        self.assertEqual(sizes, [(612, 792), (612, 792)])
        self.assertNotIn("Fixture Secret Title", info)  # no document information
        self.assertEqual(self.images(path), [])
        self.assertIn("First page Alpha", self.text(path, "-f", "1", "-l", "1"))
        self.assertIn("Second page Bravo", self.text(path, "-f", "2", "-l", "2"))
        self.assertNotIn("Nothing", self.text(path))
        structure = self.qdf(path)
        for absent in (b"/Annots", b"/Outlines", b"/AcroForm", b"/EmbeddedFiles", b"example.com"):
            self.assertNotIn(absent, structure)
        # Selectable: pdftotext finds word boxes where the input had them.
        before = dict(word_boxes(os.path.join(FIXTURES, "two-pages.pdf")))
        after = dict(word_boxes(path))
        self.assertEqual(sorted(after), sorted(before))
        for word, box in before.items():
            # Same advance widths; the box heights follow the substituted font's metrics.
            self.assertAlmostEqual(after[word]["x"], box["x"], delta=0.002)
            self.assertAlmostEqual(after[word]["width"], box["width"], delta=0.002)
            self.assertAlmostEqual(after[word]["y"] + after[word]["height"] / 2, box["y"] + box["height"] / 2,
                                   delta=0.02)

    def test_turned_cropped_and_annotated_pages_become_upright_pages_of_their_displayed_size(self):
        cases = (("rotated.pdf", (792, 612)), ("cropped.pdf", (600, 400)), ("annotated.pdf", (612, 792)))
        for name, size in cases:
            source = os.path.join(FIXTURES, name)
            for rasterize in (False, True):
                with self.subTest(name=name, rasterize=rasterize):
                    path = self.redact_ok({"pages": [page(rasterize=rasterize)]}, fixture(name))
                    self.assert_qpdf_check(path)
                    pages, sizes, rotations, _ = self.pdfinfo(path)
                    self.assertEqual((pages, sizes, rotations), (1, [size], [0]))
                    # The output looks like the input as displayed.
                    w0, h0, before = render_gray(source, 24)
                    w1, h1, after = render_gray(path, 24)
                    self.assertEqual((w0, h0), (w1, h1))
                    difference = sum(abs(a - b) for a, b in zip(before, after)) / len(before)
                    self.assertLess(difference, 3.0)
                    self.assertLess(min(after), 128)  # the text is there
                    self.assertNotIn(b"/Annots", self.qdf(path))  # appearances drawn, no annotation objects
                    if rasterize:
                        width, height = int(size[0] * 200 / 72), int(size[1] * 200 / 72)
                        self.assertEqual([i[1:3] for i in self.images(path)], [(width, height)])


def font_rows(path):
    """pdffonts' rows without the object numbers: name, type, encoding, embedded, subset, ToUnicode."""
    lines = tool("pdffonts", path).decode().splitlines()[2:]
    return sorted(tuple(line.split()[:-2]) for line in lines)


class CopiedPages(Workspace):
    """Unchanged pages keep their own fonts, so their text and look stay the input's."""

    def test_fonts_and_text_of_unchanged_pages_stay_the_inputs(self):
        cases = (("type3-ligatures.pdf", ["Oft", "Affe", "Off"]),  # Type 3, glyphs named f_t and f_f
                 ("not-embedded.pdf", ["Grüße", "aus", "Köln"]),  # TrueType, not embedded
                 ("renee-emoji.pdf", ["Renée", "\U0001F600"]))  # a ToUnicode map beyond the BMP
        for name, words in cases:
            with self.subTest(name=name):
                source = os.path.join(FIXTURES, name)
                path = self.redact_ok({"pages": [page()]}, fixture(name))
                self.assert_qpdf_check(path)
                self.assertEqual(self.text(path).split(), words)
                self.assertEqual(self.text(path).split(), self.text(source).split())
                self.assertEqual(font_rows(path), font_rows(source))
                w0, h0, before = render_gray(source, 60)
                w1, h1, after = render_gray(path, 60)
                self.assertEqual((w0, h0), (w1, h1))
                self.assertLess(sum(abs(a - b) for a, b in zip(before, after)) / len(before), 2.0)
                self.assertLess(min(after), 128)

    def test_optional_content_and_page_boxes_come_along_and_nothing_drawn_is_clipped(self):
        source = os.path.join(FIXTURES, "layers.pdf")
        path = self.redact_ok({"pages": [page()]}, fixture("layers.pdf"))
        self.assert_qpdf_check(path)
        # The German margin note stays in its hidden layer.
        self.assertEqual(self.text(path).split(), ["Body", "Golf", "Note", "Hotel"])
        self.assertEqual(self.text(path).split(), self.text(source).split())
        self.assertIn(b"/OCProperties", self.qdf(path))
        # Every box, moved with the crop box to the origin, within the media box.
        boxes = dict(re.findall(r"^(\w+Box):\s+(.*)$", tool("pdfinfo", "-box", path).decode(), re.M))
        expected = {"MediaBox": (0, 0, 380, 280), "CropBox": (0, 0, 380, 280), "BleedBox": (0, 0, 380, 280),
                    "TrimBox": (10, 10, 370, 270), "ArtBox": (20, 20, 360, 260)}
        self.assertEqual({k: tuple(float(v) for v in boxes[k].split()) for k in expected}, expected)
        # MuPDF draws what lies beyond the crop box up to the edge of the last
        # pixel; the copy draws it there too.
        w0, h0, before = mutool_gray(source, 200, self.dir)
        w1, h1, after = mutool_gray(path, 200, self.dir)
        self.assertEqual((w0, h0), (w1, h1))
        self.assertLessEqual(max(abs(a - b) for a, b in zip(before, after)), 8)

    def test_shared_resources_are_copied_once_and_metadata_is_left_behind(self):
        path = self.redact_ok({"pages": [page(), page()]}, fixture("shared-resources.pdf"))
        self.assert_qpdf_check(path)
        self.assertEqual(self.text(path, "-f", "2", "-l", "2").split(), ["neé"])
        images = self.images(path)
        self.assertEqual([i[0] for i in images], [1, 2])
        rows = tool("pdfimages", "-list", path).decode().splitlines()[2:]
        self.assertEqual(len({tuple(r.split()[10:12]) for r in rows}), 1)  # one image object for both pages
        structure = self.qdf(path)
        self.assertEqual(structure.count(b"/Subtype /Type3"), 1)
        for absent in (b"Fixture Secret Author", b"/Metadata", b"/Annots"):
            self.assertNotIn(absent, structure)

    def test_one_content_stream_drawn_by_two_pages_over_their_own_fonts(self):
        source = os.path.join(FIXTURES, "same-content.pdf")
        path = self.redact_ok({"pages": [page(), page()]}, fixture("same-content.pdf"))
        self.assert_qpdf_check(path)
        for number in ("1", "2"):
            self.assertEqual(self.text(path, "-f", number, "-l", number), self.text(source, "-f", number, "-l", number))
        self.assertEqual(self.text(path, "-f", "2", "-l", "2").split(), ["OftAfffte"])
        self.assertEqual(font_rows(path), font_rows(source))

    def test_a_redacted_page_beside_copied_pages(self):
        # The copied page keeps its font; the rasterised one holds an image and no font of the input.
        path = self.redact_ok({"pages": [page(rasterize=True), page()]}, fixture("shared-resources.pdf"))
        self.assert_qpdf_check(path)
        self.assertEqual(self.text(path, "-f", "1", "-l", "1").split(), [])
        self.assertEqual(self.text(path, "-f", "2", "-l", "2").split(), ["neé"])
        self.assertEqual([row[1:3] for row in font_rows(path)], [("Type", "3")])
        self.assertEqual([i[0] for i in self.images(path)], [1, 2])


class RasterisedPages(Workspace):
    def contact_plan(self):
        words = word_boxes(os.path.join(FIXTURES, "contact.pdf"))
        boxes = dict(words)
        name = union([boxes["Jane"], boxes["Doe"]])
        email = boxes["jane.doe@example.com"]
        edits = [placed(name, "Jane Doe", "Person 1"), placed(email, "jane.doe@example.com", "Email 1")]
        return {"pages": [page(edits, [], edits, True)]}

    def test_painted_page_with_searchable_text(self):
        path = self.redact_ok(self.contact_plan(), fixture("contact.pdf"))
        self.assert_qpdf_check(path)
        pages, sizes, rotations, _ = self.pdfinfo(path)
        self.assertEqual((pages, sizes, rotations), (1, [(612, 792)], [0]))
        self.assertEqual(self.images(path), [(1, 1700, 2200, "gray")])
        # Exactly the searchable texts, nothing of the original text layer.
        lines = [line.strip() for line in self.text(path).splitlines() if line.strip()]
        self.assertEqual(lines, ["Person 1", "Email 1"])
        structure = self.qdf(path)
        for original in (b"Jane", b"jane", b"Contact", b"example", b"Helvetica"):
            self.assertNotIn(original, structure)
        self.assertIn(b"3 Tr", structure)
        self.assertEqual(invisible_texts(structure), ["Person 1 ", "Email 1 "])
        # The picture shows the replacements where the originals stood.
        seen = ocr(path)
        self.assertIn("Person 1", seen)
        self.assertIn("Email 1", seen)
        self.assertIn("Contact", seen)
        for original in ("Jane", "Doe", "jane", "example"):
            self.assertNotIn(original, seen)

    def test_boxes_of_an_inspection_sent_back_unchanged(self):
        run = subprocess.run([PROGRAM, "inspect"], input=fixture("contact.pdf"), capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        edits = []
        for line in json.loads(run.stdout)["pages"][0]["lines"]:
            if line["source"] != "embedded":
                continue
            for word in line["words"]:
                text = line["text"][word["start"]:word["start"] + word["length"]]
                if text in ("Jane", "Doe", "jane.doe@example.com"):
                    edits.append(placed(word["box"], text, "Email 1" if "@" in text else "X"))
        self.assertEqual(len(edits), 3)
        path = self.redact_ok({"pages": [page(edits, [], edits, True)]}, fixture("contact.pdf"))
        self.assertEqual(invisible_texts(self.qdf(path)), ["X ", "X ", "Email 1 "])
        seen = ocr(path)
        self.assertIn("Email 1", seen)
        self.assertIn("Contact", seen)
        for original in ("Jane", "Doe", "jane", "example"):
            self.assertNotIn(original, seen)

    def test_searchable_text_beyond_the_font_still_extracts_exactly(self):
        box = {"x": 0.1, "y": 0.5, "width": 0.6, "height": 0.04}
        texts = ["田中 Müller", "ёж"]
        searchable = [placed(dict(box, y=0.5 + 0.1 * i), "", t) for i, t in enumerate(texts)]
        path = self.redact_ok({"pages": [page([], [], searchable, True)]}, fixture("contact.pdf"))
        self.assert_qpdf_check(path)
        self.assertEqual([line.strip() for line in self.text(path).splitlines() if line.strip()], texts)
        self.assertEqual(invisible_texts(self.qdf(path)), [t + " " for t in texts])

    def test_rasterised_page_without_lists_has_no_text_layer(self):
        path = self.redact_ok({"pages": [page(rasterize=True)]}, fixture("contact.pdf"))
        self.assert_qpdf_check(path)
        self.assertEqual(self.text(path).strip(), "")
        self.assertEqual(self.images(path), [(1, 1700, 2200, "gray")])
        self.assertNotIn(b"/Font", self.qdf(path))
        self.assertIn("jane.doe@example.com", ocr(path))

    def test_colour_page_keeps_colour_and_mixed_documents_keep_order(self):
        blur = {"x": 0.1, "y": 0.08, "width": 0.4, "height": 0.06}
        path = self.redact_ok({"pages": [page([], [blur], [], True)]}, fixture("colour.pdf"))
        self.assertEqual(self.images(path), [(1, 1700, 2200, "rgb")])
        self.assertNotIn("Red Delta", ocr(path))

        mixed = {"pages": [page(rasterize=True), page(), page(rasterize=True)]}
        path = self.redact_ok(mixed, fixture("three-pages.pdf"))
        self.assert_qpdf_check(path)
        self.assertEqual([i[0] for i in self.images(path)], [1, 3])
        self.assertEqual(self.text(path, "-f", "2", "-l", "2").strip(), "Page 2")
        self.assertEqual(self.text(path, "-f", "1", "-l", "1").strip(), "")


def png(width, height, rgba_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(row) for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def png_pixels(data):
    """(width, height, RGBA rows) of an 8-bit RGB or RGBA PNG without interlacing."""
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    assert depth == 8 and colour in (2, 6), (depth, colour)
    channels = 4 if colour == 6 else 3
    idat = b""
    position = 8
    while position < len(data):
        length = struct.unpack(">I", data[position:position + 4])[0]
        if data[position + 4:position + 8] == b"IDAT":
            idat += data[position + 8:position + 8 + length]
        position += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line) if channels == 4 else
                    b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
        previous = line
    return width, height, rows


def jpeg_size_and_exif(data):
    position, exif, size = 2, False, None
    while position < len(data) and size is None:
        marker, length = data[position + 1], struct.unpack(">H", data[position + 2:position + 4])[0]
        if marker == 0xE1 and data[position + 4:position + 8] == b"Exif":
            exif = True
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[position + 5:position + 9])
            size = (width, height)
        position += 2 + length
    return size, exif


def with_orientation(jpeg, orientation):
    """The JPEG with an EXIF block whose orientation tag is `orientation`."""
    tiff = b"MM\x00\x2a\x00\x00\x00\x08" + struct.pack(">HHHIHH", 1, 0x0112, 3, 1, orientation, 0) + b"\0\0\0\0"
    body = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


class ExtremePlans(Workspace):
    def test_boxes_far_outside_or_degenerate_still_give_valid_output(self):
        boxes = [{"x": -1e308, "y": -1e308, "width": 1e308, "height": 1e308},
                 {"x": 1e300, "y": 0.5, "width": 1e300, "height": 0.1},
                 {"x": 0.5, "y": 0.5, "width": 0, "height": 0},
                 {"x": 0.9, "y": 0.9, "width": -0.5, "height": -0.5},
                 {"x": 0.1, "y": 0.1, "width": 0.2, "height": 1e5}]
        texts = [placed(b, "original", "Text", m) for b in boxes for m in (0.0, -1.0, 1e308)]
        path = self.redact_ok({"pages": [page(texts, boxes, texts, True)]}, fixture("contact.pdf"))
        self.assert_qpdf_check(path)
        self.assertEqual(self.pdfinfo(path)[:3], (1, [(612, 792)], [0]))


class ImageDocuments(Workspace):
    def test_png_comes_back_as_png_with_the_area_blurred(self):
        # 40 x 20: a checkerboard in the left half, plain blue in the right half.
        rows = [[v for x in range(40) for v in ((0, 0, 0, 255) if x < 20 and (x + y) % 2 else
                                                 (255, 255, 255, 255) if x < 20 else (0, 0, 200, 255))]
                for y in range(20)]
        plan = {"pages": [page([], [{"x": 0.1, "y": 0.2, "width": 0.2, "height": 0.5}], [], False)]}
        status, out, err = redact(plan, png(40, 20, rows))
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.startswith(b"\x89PNG\r\n\x1a\n"))
        width, height, result = png_pixels(out)
        self.assertEqual((width, height), (40, 20))
        self.assertNotEqual(result[10][16:40], bytes(rows[10][16:40]))  # inside the blur
        self.assertEqual(result[10][30 * 4:], bytes(rows[10][30 * 4:]))   # far right untouched
        self.assertEqual(result[0][:4 * 40], bytes(rows[0]))               # top row untouched

    def test_jpeg_comes_back_upright_without_metadata(self):
        jpeg = tool("pdftoppm", "-jpeg", "-r", "20", "-singlefile", os.path.join(FIXTURES, "contact.pdf"))
        (width, height), _ = jpeg_size_and_exif(jpeg)
        turned = with_orientation(jpeg, 6)  # a quarter turn clockwise to display
        status, out, err = redact({"pages": [page()]}, turned)
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.startswith(b"\xff\xd8\xff"))
        size, exif = jpeg_size_and_exif(out)
        self.assertEqual(size, (height, width))
        self.assertFalse(exif)


class Failures(Workspace):
    def test_failures_write_one_word_and_nothing_else(self):
        empty = page()
        cases = [
            ("plan of 4 pages for 3", {"pages": [empty] * 4}, fixture("three-pages.pdf"), b"plan_mismatch"),
            ("plan of 2 pages for 3", {"pages": [empty] * 2}, fixture("three-pages.pdf"), b"plan_mismatch"),
            ("locked", {"pages": [empty]}, fixture("locked.pdf"), b"encrypted"),
            ("broken PDF", {"pages": [empty]}, b"%PDF-1.4 nothing else", b"unreadable"),
            ("image, 2 plan pages", {"pages": [empty] * 2}, b"not an image at all", b"plan_mismatch"),
            ("image, no plan pages", {"pages": []}, b"not an image at all", b"plan_mismatch"),
            ("image, undecodable", {"pages": [empty]}, b"not an image at all", b"unreadable"),
            ("empty document", {"pages": [empty]}, b"", b"unreadable"),
        ]
        for name, plan, document, word in cases:
            with self.subTest(name):
                status, out, err = redact(plan, document)
                self.assertEqual((status, out, err), (1, b"", word))


class Frames(Workspace):
    def test_frame_errors(self):
        plan = json.dumps({"pages": [page()]}).encode()
        cases = [
            ("empty input: no plan text", b"", b"internal_DecodingError"),
            ("all-zero prefix", bytes(8) + fixture("contact.pdf"), b"internal_DecodingError"),
            ("16 announced, 10 present", struct.pack(">Q", 16) + b"0123456789", b"plan_mismatch"),
            ("5 bytes of prefix only", b"\0\0\0\0\x07", b"plan_mismatch"),
            ("plan that is not JSON", struct.pack(">Q", 3) + b"{x}", b"internal_DecodingError"),
            ("plan lacking rasterize", frame({"pages": [{"edits": [], "blurs": [], "searchableText": []}]}, b""),
             b"internal_DecodingError"),
            ("plan, then no document", struct.pack(">Q", len(plan)) + plan, b"unreadable"),
        ]
        for name, data, word in cases:
            with self.subTest(name):
                run = subprocess.run([PROGRAM, "redact"], input=data, capture_output=True, timeout=60)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", word))


def main():
    global PROGRAM, FIXTURES
    PROGRAM, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=1)


if __name__ == "__main__":
    main()
