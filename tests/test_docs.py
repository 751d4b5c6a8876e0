"""The README and docs/: every relative link leads to a file that exists and
every #anchor to a heading of its file, as GitHub makes heading anchors; and
the README's example of a host is what the front end builds and finds."""

import contextlib
import io
import re

import numpy
import pytest

from conftest import ROOT
from blockalign.alignment import search
from blockalign.blocks import inputs
from blockalign.reading import units

DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

FENCED = re.compile(r"^ {0,3}(```|~~~).*?^ {0,3}\1[^\n]*$", re.M | re.S)
CODE_SPAN = re.compile(r"(`+).+?\1", re.S)
LINK = re.compile(r"\[([^\]]*)\]\(([^)\s]*)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^ {0,3}#{1,6}[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$", re.M)
EXTERNAL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def slug(heading):
    """GitHub's anchor for a heading: a link's text kept, lower case,
    punctuation dropped except '-' and '_', each space a '-'."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    for match in HEADING.finditer(FENCED.sub("", path.read_text())):
        base = slug(match.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")  # as GitHub numbers repeats
    return found


def broken_links(path):
    """The relative links of the Markdown file `path` that lead nowhere."""
    text = CODE_SPAN.sub("", FENCED.sub("", path.read_text()))
    broken = []
    for match in LINK.finditer(text):
        target = match.group(2)
        if EXTERNAL.match(target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = (path.parent / file_part).resolve() if file_part else path
        if not linked.exists():
            broken.append(f"{target}: no such file")
        elif anchor and (linked.suffix != ".md" or anchor not in anchors(linked)):
            broken.append(f"{target}: no such heading")
    return broken


@pytest.mark.parametrize("document", DOCUMENTS, ids=lambda p: str(p.relative_to(ROOT)))
def test_every_relative_link_resolves(document):
    assert broken_links(document) == []


def test_each_doc_is_linked_from_the_readme_and_links_back():
    readme = ROOT / "README.md"
    linked = {(readme.parent / m.group(2).partition("#")[0]).resolve()
              for m in LINK.finditer(readme.read_text())}
    for doc in DOCUMENTS[1:]:
        assert doc.resolve() in linked, doc
        assert "](../README.md)" in doc.read_text(), doc


def test_the_readme_stays_a_five_minute_read():
    # Anything longer belongs in docs/, linked from the README.
    assert len((ROOT / "README.md").read_text().splitlines()) <= 250


def test_the_checker_finds_missing_files_and_headings(tmp_path):
    (tmp_path / "b.md").write_text(
        "# Section B\n\n```sh\n# not a heading\n```\n\n## `--dask ADDRESS`: a cluster\n")
    (tmp_path / "a.md").write_text(
        "# The module's API — in short\n\n## Twice\n\n## Twice\n\n"
        "[file](b.md), [anchor](b.md#section-b), [code](b.md#--dask-address-a-cluster),\n"
        "[here](#the-modules-api--in-short), [repeat](#twice-1), ![image](b.md)\n"
        "[a link\nover two lines](#twice), [web](https://example.com/nowhere.md)\n\n"
        "[gone](missing.md), [bad anchor](b.md#nowhere), [fenced](b.md#not-a-heading),\n"
        "[third](#twice-2), `[code span](missing-too.md)`\n\n"
        "```text\n[in a block](missing-three.md)\n```\n")
    assert broken_links(tmp_path / "a.md") == [
        "missing.md: no such file",
        "b.md#nowhere: no such heading",
        "b.md#not-a-heading: no such heading",
        "#twice-2: no such heading",
    ]


def readme_python(after):
    text = (ROOT / "README.md").read_text()
    section = text[text.index(after):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_host_example_passes_the_front_ends_inputs(monkeypatch):
    code = readme_python("## Using the module from a host")
    texts = re.search(r"# Text 1 holds the lines (.*?); text 2 (.*?)\.\n", code)
    built = inputs.build(*(units.cut(str(n), "\n".join(t.split(", ")))
                           for n, t in enumerate(texts.groups(), 1)))

    chain = search.run(built).chain
    module = search.load_module()
    real_search, passed = module.deplacements_pond_Astar, {}

    def recording(*args, **kwargs):
        passed.update(zip(inputs.SEARCH_PARAMETERS, args), **kwargs)
        return real_search(*args, **kwargs)

    monkeypatch.setattr(module, "deplacements_pond_Astar", recording)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, "README.md", "exec"), {})

    assert sorted(passed) == sorted(inputs.SEARCH_PARAMETERS)
    for name in inputs.SEARCH_PARAMETERS:
        expected = getattr(built, name)
        if isinstance(expected, numpy.ndarray):
            assert numpy.array_equal(passed[name], expected), name
        else:
            assert passed[name] == expected, name
    assert printed.getvalue() == f"{chain}\n"
    assert f"# {chain}:" in code
