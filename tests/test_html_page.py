"""The side-by-side HTML page: its structure, and its rendering in a real
headless Chromium (Debian's, found on PATH or through BLOCKALIGN_CHROMIUM)."""

import os
import shutil
import struct
import subprocess
import tempfile
import zlib
from html.parser import HTMLParser
from pathlib import Path

import pytest

from blockalign import cli

FIXTURES = Path(__file__).resolve().parent / "fixtures" / "cli"

PAIR, MOV, DEL, INS = (0xE3, 0xEC, 0xF8), (0xFF, 0xE0, 0x8A), (0xFF, 0xC4, 0xC4), (0xBD, 0xEE, 0xC4)


def make_page(files=(), kind="lines"):
    aligned, _, content = cli.compare(list(files), kind, (1.0, 0.0, 0.0), True, html_path="page.html")
    return aligned, content


class Elements(HTMLParser):
    """Every element with its attributes, its section and its text."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = []  # [tag, attrs, section, text]
        self.stack = []
        self.section = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "section":
            self.section = attrs.get("id")
        element = [tag, attrs, self.section, ""]
        self.elements.append(element)
        if tag not in ("meta", "br", "link", "img", "input"):
            self.stack.append(element)

    def handle_endtag(self, tag):
        while self.stack:
            if self.stack.pop()[0] == tag:
                break

    def handle_data(self, data):
        for element in self.stack:
            element[3] += data

    def marks(self, css, section=None):
        """Marked units of one text, or of both (the legend left out)."""
        sections = ("text1", "text2") if section is None else (section,)
        return [e for e in self.elements
                if css in e[1].get("class", "").split() and e[2] in sections]


def parse(content):
    parser = Elements()
    parser.feed(content)
    parser.close()
    return parser


# ---------------------------------------------------------------- structure

def test_the_page_marks_every_unit_and_links_moved_blocks_to_their_partner():
    aligned, content = make_page([FIXTURES / "moved-1.txt", FIXTURES / "moved-2.txt"])
    page = parse(content)
    ids = {e[1]["id"]: e for e in page.elements if "id" in e[1]}
    moved1, moved2 = page.marks("mov", "text1"), page.marks("mov", "text2")
    assert [e[3] for e in moved1] == ["M1Charlie moves.", "M1Delta moves."]
    assert [e[3] for e in moved2] == ["M1Charlie moves.", "M1Delta moves."]
    for element in moved1 + moved2 + page.marks("pair"):
        target = ids[element[1]["href"].lstrip("#")]
        assert target[2] != element[2]  # the partner is in the other text
        assert target[3].split() == element[3].split()
        assert ids[target[1]["href"].lstrip("#")] is element
    assert [(e[0], e[3]) for e in page.marks("del")] == [
        ("del", "Foxtrot will be deleted in the second text.")]
    assert [(e[0], e[2]) for e in page.marks("ins")] == [("ins", "text2")]
    assert len(page.marks("pair", "text1")) == len(aligned.pairs) == 7
    # Line numbers and text reproduce each source line, white space included.
    rows = [e for e in page.elements if e[0] == "div" and e[1].get("class") == "row"
            and e[2] == "text2"]
    source = (FIXTURES / "moved-2.txt").read_text(encoding="utf-8").splitlines()
    tag = {7: "M1", 8: "M1"}  # the moved lines carry the tag of their run
    assert [r[3] for r in rows] == [f"{n}{tag.get(n, '')}{line}" for n, line in enumerate(source, 1)]


def test_the_page_is_self_contained_and_escapes_the_texts(tmp_path):
    one, two = tmp_path / "a.txt", tmp_path / "b.txt"
    one.write_text("<b>bold & co</b>\nsame line\n", encoding="utf-8")
    two.write_text("same line\n<script>alert(1)</script>\n", encoding="utf-8")
    _, content = make_page([one, two], kind="words")
    page = parse(content)
    tags = {e[0] for e in page.elements}
    assert not tags & {"script", "link", "img", "iframe"}
    for element in page.elements:
        for attr in ("href", "src"):
            assert element[1].get(attr, "#").startswith("#")
    assert [e[3] for e in page.marks("ins")] == ["<script>alert(1)</script>"]
    assert [e[3] for e in page.marks("del")] == ["<b>bold", "&", "co</b>"]
    assert '<meta name="viewport" content="width=device-width, initial-scale=1">' in content


# ---------------------------------------------------------------- in Chromium

def find_chromium():
    for variable in ("BLOCKALIGN_CHROMIUM", "CHROMIUM"):
        if os.environ.get(variable):
            return os.environ[variable]
    return shutil.which("chromium") or shutil.which("chromium-browser")


CHROMIUM = find_chromium()
needs_chromium = pytest.mark.skipif(CHROMIUM is None, reason="no chromium on PATH")


def chromium(url, *options):
    with tempfile.TemporaryDirectory(prefix="blockalign-chromium-") as profile:
        command = [
            CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={profile}", "--force-color-profile=srgb", "--hide-scrollbars",
            *options, url,
        ]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    return result.stdout


def decode_png(data):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position, compressed = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    assert depth == 8 and interlace == 0 and colour in (2, 6)
    size = 3 if colour == 2 else 4
    raw = zlib.decompress(compressed)
    stride = width * size
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for x in range(size, stride):
                line[x] = (line[x] + line[x - size]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for x in range(stride):
                left = line[x - size] if x >= size else 0
                line[x] = (line[x] + ((left + previous[x]) >> 1)) & 0xFF
        elif kind == 4:
            for x in range(stride):
                a = line[x - size] if x >= size else 0
                b = previous[x]
                c = previous[x - size] if x >= size else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, size)])
        previous = line
    return width, height, rows


def where(rows, colour):
    return [(x, y) for y, row in enumerate(rows) for x, pixel in enumerate(row) if pixel == colour]


@pytest.fixture(scope="module")
def sample_page(tmp_path_factory):
    _, content = make_page()
    path = tmp_path_factory.mktemp("page") / "sample.html"
    path.write_text(content, encoding="utf-8")
    return path


@needs_chromium
def test_the_rendered_dom_holds_every_mark(sample_page):
    aligned, _ = make_page()
    page = parse(chromium(sample_page.as_uri(), "--dump-dom"))
    assert len(page.marks("mov", "text1")) == len(page.marks("mov", "text2")) == len(aligned.moved) == 4
    assert len(page.marks("del", "text1")) == len(aligned.deleted) == 3
    assert len(page.marks("ins", "text2")) == len(aligned.inserted) == 5
    assert len(page.marks("pair", "text2")) == len(aligned.pairs) == 12
    assert page.marks("del", "text2") == page.marks("ins", "text1") == []
    first_moved = page.marks("mov", "text1")[0]
    assert first_moved[3] == "M1The log book" and first_moved[1]["href"] == "#b2"  # unit 2 of text 2


@needs_chromium
@pytest.mark.parametrize("width, height, side_by_side", [(1280, 900, True), (390, 1800, False)],
                         ids=["wide", "phone"])
def test_the_screenshot_shows_both_texts_and_the_marks(sample_page, tmp_path, width, height,
                                                       side_by_side):
    shot = tmp_path / f"sample-{width}.png"
    chromium(sample_page.as_uri(), f"--screenshot={shot}", f"--window-size={width},{height}")
    w, h, rows = decode_png(shot.read_bytes())
    assert (w, h) == (width, height)
    assert len({pixel for row in rows[::10] for pixel in row[::5]}) > 20  # not blank
    marks = {name: where(rows, colour) for name, colour in
             (("pair", PAIR), ("mov", MOV), ("del", DEL), ("ins", INS))}
    for name, pixels in marks.items():
        assert len(pixels) > 500, name
    middle = width / 2

    def share_left(pixels):
        return sum(x < middle for x, _ in pixels) / len(pixels)

    if side_by_side:
        # Deletions are in text 1 on the left, insertions in text 2 on the right
        # (the legend's samples of both sit at the top left).
        assert share_left(marks["del"]) > 0.95
        assert share_left(marks["ins"]) < 0.2
        assert 0.3 < share_left(marks["mov"]) < 0.7
    else:
        # One column: text 1 above text 2, both across the screen.
        mean_y = {name: sum(y for _, y in p) / len(p) for name, p in marks.items()}
        assert mean_y["del"] < mean_y["ins"]
        assert max(x for x, _ in marks["ins"]) > middle and min(x for x, _ in marks["ins"]) < middle


LAYOUT_PROBE = """<script>
var one = document.getElementById("text1").getBoundingClientRect();
var two = document.getElementById("text2").getBoundingClientRect();
document.body.dataset.layout = [innerWidth, document.documentElement.scrollWidth,
  one.left, one.right, one.bottom, two.left, two.top].join(" ");
</script></body>"""


@needs_chromium
@pytest.mark.parametrize("width, side_by_side", [(1280, True), (390, False)], ids=["wide", "phone"])
def test_the_layout_fits_the_window_in_one_or_two_columns(sample_page, tmp_path, width, side_by_side):
    probe = tmp_path / "probe.html"
    probe.write_text(sample_page.read_text(encoding="utf-8").replace("</body>", LAYOUT_PROBE),
                     encoding="utf-8")
    dom = parse(chromium(probe.as_uri(), "--dump-dom", f"--window-size={width},900"))
    body = next(e for e in dom.elements if e[0] == "body")
    inner, scroll, left1, right1, bottom1, left2, top2 = map(float, body[1]["data-layout"].split())
    assert scroll <= inner  # nothing runs off the side
    if side_by_side:
        assert left2 >= right1
    else:
        assert top2 >= bottom1 and left2 == left1
