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

from blockalign import comparison
from blockalign.reading import units

# One browser at a time: spread over cores, this file's tests run on one worker.
pytestmark = pytest.mark.xdist_group("chromium")

FIXTURES = Path(__file__).resolve().parent / "fixtures" / "cli"

PAIR, MOV, DEL, INS = (0xE3, 0xEC, 0xF8), (0xFF, 0xE0, 0x8A), (0xFF, 0xC4, 0xC4), (0xBD, 0xEE, 0xC4)


def make_page(files=(), kind="lines", **options):
    aligned, _, content = comparison.compare(list(files), kind, (1.0, 0.0, 0.0), True,
                                             html_path="page.html", **options)
    return aligned, content


class Elements(HTMLParser):
    """Every element with its attributes, the text it sits in ("text1" or
    "text2", from its cell), its text and its row."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = []  # [tag, attrs, side, text, row]
        self.stack = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = attrs.get("class", "").split()
        side, row = (self.stack[-1][2], self.stack[-1][4]) if self.stack else (None, None)
        if "cell" in classes:
            side, row = ("text1" if "c1" in classes else "text2"), int(attrs["data-row"])
        element = [tag, attrs, side, "", row]
        self.elements.append(element)
        if tag == "br":
            self.handle_data("\n")
        elif tag not in ("meta", "link", "img", "input"):
            self.stack.append(element)

    def handle_endtag(self, tag):
        while self.stack:
            if self.stack.pop()[0] == tag:
                break

    def handle_data(self, data):
        for element in self.stack:
            element[3] += data

    def marks(self, css, side=None):
        """Marked units of one text, or of both (the legend left out)."""
        sides = ("text1", "text2") if side is None else (side,)
        return [e for e in self.elements
                if css in e[1].get("class", "").split() and e[2] in sides]

    def cells(self):
        """{row: {side: cell}} of every row."""
        rows = {}
        for e in self.elements:
            if "cell" in e[1].get("class", "").split():
                rows.setdefault(e[4], {})[e[2]] = e
        return rows

    def numbers(self, cell):
        """The line numbers shown in a cell."""
        return [int(e[3]) for e in self.elements
                if e[1].get("class") == "no" and e[2] == cell[2] and e[4] == cell[4]]


def parse(content):
    parser = Elements()
    parser.feed(content)
    parser.close()
    return parser


# ---------------------------------------------------------------- structure

def test_partners_share_a_row_and_the_rest_has_an_empty_cell_opposite():
    # Line 1 differs only in white space, which ignore-all-space leaves aside.
    aligned, content = make_page([FIXTURES / "moved-1.txt", FIXTURES / "moved-2.txt"],
                                 whitespace=units.Whitespace(all_space=True))
    page = parse(content)
    rows = page.cells()
    shown = [(page.numbers(cells["text1"]), page.numbers(cells["text2"]))
             for _, cells in sorted(rows.items())]
    # Paired runs line up; between them, what text 1 holds there (the moved
    # lines 3-4, the deleted line 6), then what text 2 holds (the moved lines
    # 7-8, the inserted line 10), each with an empty cell opposite.
    assert shown == [([1, 2], [1, 2]), ([3, 4], []), ([5], [4]), ([6], []), ([7, 8], [5, 6]),
                     ([], [7, 8]), ([9], [9]), ([], [10]), ([10], [11])]
    for cells in rows.values():
        empty = [side for side, cell in cells.items() if "empty" in cell[1]["class"].split()]
        assert empty == [side for side, cell in cells.items() if not page.numbers(cell)]

    ids = {e[1]["id"]: e for e in page.elements if "id" in e[1]}
    moved1, moved2 = page.marks("mov", "text1"), page.marks("mov", "text2")
    assert [e[3] for e in moved1] == ["M1Charlie moves.", "M1Delta moves."]
    assert [e[3] for e in moved2] == ["M1Charlie moves.", "M1Delta moves."]
    for element in moved1 + moved2 + page.marks("pair"):
        target = ids[element[1]["href"].lstrip("#")]
        assert target[2] != element[2]  # the partner is in the other text
        assert target[3].split() == element[3].split()
        assert ids[target[1]["href"].lstrip("#")] is element
        # Paired lines sit in one row; moved ones each where their text has them.
        assert (target[4] == element[4]) == ("pair" in element[1]["class"])
    assert [(e[0], e[3]) for e in page.marks("del")] == [
        ("del", "Foxtrot will be deleted in the second text.")]
    assert [(e[0], e[2]) for e in page.marks("ins")] == [("ins", "text2")]
    assert len(page.marks("pair", "text1")) == len(aligned.pairs) == 7
    # Each line keeps its number and its text, indentation and inner white
    # space included; blank lines, which are no units, are left out.
    lines = [e for e in page.elements if e[1].get("class") == "line" and e[2] == "text2"]
    source = (FIXTURES / "moved-2.txt").read_text(encoding="utf-8").splitlines()
    tag = {7: "M1", 8: "M1"}  # the moved lines carry the tag of their run
    assert [r[3] for r in lines] == [f"{n}{tag.get(n, '')}{line.rstrip()}"
                                     for n, line in enumerate(source, 1) if line.strip()]


@pytest.mark.parametrize("kind", ["lines", "words", "sentences"])
def test_every_unit_is_shown_once_in_the_order_of_its_text(kind):
    aligned, content = make_page(kind=kind)
    page = parse(content)
    for side, text in (("text1", aligned.text1), ("text2", aligned.text2)):
        marked = [e[3] for e in page.elements
                  if e[2] == side and e[0] in ("a", "del", "ins")]
        words = " ".join(marked).replace("M1", " ").split()
        assert words == " ".join(u.text for u in text.units).split()


def test_a_run_of_words_is_one_mark_that_keeps_its_paragraph_breaks():
    aligned, content = make_page(kind="words")
    page = parse(content)
    moved = page.marks("mov", "text1")
    assert len(moved) == 1 and moved[0][3].split()[:5] == ["M1The", "log", "book", "Write", "the"]
    assert moved[0][1]["title"] == "moved block M1: line 3 of text 2"
    # "Before dusk" ... "blue cabinet.": one paired run over a blank line.
    paired = [e for e in page.marks("pair", "text1") if e[3].startswith("Before dusk")]
    assert len(paired) == 1 and paired[0][3].endswith("in the blue cabinet.")
    partner = next(e for e in page.elements if e[1].get("id") == paired[0][1]["href"][1:])
    assert partner[4] == paired[0][4] and partner[2] == "text2"
    assert partner[3].split() == paired[0][3].split()
    assert '<br><br>The harbour light' in content
    # The reworded line: its first words are paired, the rest deleted and inserted.
    assert [e[3] for e in page.marks("del")][-1] == "in the morning."
    assert [e[3] for e in page.marks("ins")][0].startswith("by phone.")


def test_the_page_is_self_contained_and_escapes_the_texts(tmp_path):
    one, two = tmp_path / "a.txt", tmp_path / "b.txt"
    one.write_text("<b>bold & co</b>\nthe same line\n", encoding="utf-8")
    two.write_text("the same line\n<script>alert(1)</script>\n", encoding="utf-8")
    _, content = make_page([one, two], kind="words")
    page = parse(content)
    tags = {e[0] for e in page.elements}
    assert not tags & {"script", "link", "img", "iframe"}
    for element in page.elements:
        for attr in ("href", "src"):
            assert element[1].get(attr, "#").startswith("#")
    assert [e[3] for e in page.marks("ins")] == ["<script>alert(1)</script>"]
    assert [e[3] for e in page.marks("del")] == ["<b>bold & co</b>"]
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


# Reads the place of every cell once the page is laid out, into an attribute
# that --dump-dom shows: "row side empty left top right bottom", one cell a line.
LAYOUT_PROBE = """<script>
var cells = [];
document.querySelectorAll(".cell").forEach(function (cell) {
  var box = cell.getBoundingClientRect();
  cells.push([cell.dataset.row, cell.classList.contains("c1") ? 1 : 2,
              cell.classList.contains("empty") ? 1 : 0,
              box.left, box.top, box.right, box.bottom].join(" "));
});
document.body.dataset.layout = [innerWidth, document.documentElement.scrollWidth].join(" ");
document.body.dataset.cells = cells.join(";");
</script></body>"""

# A unit far wider than any screen, and runs of words several lines long.
LONG_UNITS = ("short line\n" + "x" * 400 + " tail\n" + "common words stay here " * 30 + "\n",
              "x" * 400 + " tail\nnew line\n" + "common words stay here " * 30 + "\n")


def laid_out(content, tmp_path, width):
    probe = tmp_path / f"probe-{width}.html"
    probe.write_text(content.replace("</body>", LAYOUT_PROBE), encoding="utf-8")
    dom = parse(chromium(probe.as_uri(), "--dump-dom", f"--window-size={width},900"))
    body = next(e for e in dom.elements if e[0] == "body")
    inner, scroll = map(float, body[1]["data-layout"].split())
    rows = {}
    for line in body[1]["data-cells"].split(";"):
        row, side, empty, *box = line.split()
        rows.setdefault(int(row), {})[int(side)] = (empty == "1", tuple(map(float, box)))
    return inner, scroll, rows


@needs_chromium
@pytest.mark.parametrize("kind", ["lines", "words"])
@pytest.mark.parametrize("width, side_by_side", [(1280, True), (390, False)], ids=["wide", "phone"])
def test_partners_line_up_at_both_widths(tmp_path, width, side_by_side, kind):
    pages = {"sample": make_page(kind=kind)[1]}
    for n, source in enumerate(LONG_UNITS, 1):
        (tmp_path / f"long-{n}.txt").write_text(source, encoding="utf-8")
    pages["long units"] = make_page([tmp_path / "long-1.txt", tmp_path / "long-2.txt"], kind)[1]
    for name, content in pages.items():
        inner, scroll, rows = laid_out(content, tmp_path, width)
        assert scroll <= inner, name  # long units wrap: nothing runs off the side
        assert len(rows) >= 3 and all(len(cells) == 2 for cells in rows.values()), name
        tops = []
        for row, cells in sorted(rows.items()):
            (empty1, (left1, top1, right1, bottom1)), (empty2, (left2, top2, _, _)) = cells[1], cells[2]
            if side_by_side:
                # One row, both cells: paired cells share their top edge, and
                # an empty cell keeps its place opposite the other.
                assert top1 == top2 and left2 >= right1, (name, row)
                tops.append(top1)
            elif not (empty1 or empty2):
                # One column: the partner comes right under its cell.
                assert top2 == bottom1 and left2 == left1, (name, row)
                tops.append(top1)
            else:
                tops.append(top2 if empty1 else top1)
        assert tops == sorted(tops), name  # rows keep their order down the page


def test_a_lone_carriage_return_is_no_line_break_on_the_page(tmp_path):
    one, two = tmp_path / "a.txt", tmp_path / "b.txt"
    one.write_bytes(b"first\rhalf of one line\r\nkept\r\n")
    two.write_bytes(b"other\nkept\r\n")
    _, content = make_page([one, two])
    assert "\r" not in content
    assert [e[3] for e in parse(content).marks("del")] == ["first half of one line"]
