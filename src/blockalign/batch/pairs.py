"""The pairs of a batch: two trees of files, or a list of pairs."""

import fnmatch
import os
import sys
from dataclasses import dataclass
from typing import List

from ..reading import units
from ..reading.units import InputError
from .work import Pair


@dataclass
class Trees:
    pairs: List[Pair]
    only_old: List[str]  # relative paths, directories ending in "/"
    only_new: List[str]


def _listing(path):
    """{name: is a directory} of a directory's entries, symbolic links followed."""
    entries = {}
    with os.scandir(path) as found:
        for entry in found:
            try:
                entries[entry.name] = entry.is_dir()
            except OSError:
                entries[entry.name] = False
    return entries


def _listing_error(path, error):
    problem = "permission denied" if isinstance(error, PermissionError) else (
        error.strerror or str(error))
    return InputError(path, f"cannot list the directory ({problem})")


def tree_pairs(old_root, new_root, exclude=()) -> Trees:
    """Every pair of files with the same relative path under both roots, in
    the depth-first, name-sorted order of `diff -r`, and the entries found on
    one side only.  Entries whose name matches one of the shell patterns
    `exclude` are left out on both sides, as `diff -r -x PATTERN` leaves
    them."""
    trees = Trees([], [], [])

    def kept(name):
        return not any(fnmatch.fnmatchcase(name, pattern) for pattern in exclude)

    def identity(path):
        status = os.stat(path)
        return status.st_dev, status.st_ino

    def walk(relative, ancestors):
        old_dir, new_dir = (os.path.join(root, relative) if relative else root
                            for root in (old_root, new_root))
        listings = []
        for directory in (old_dir, new_dir):
            try:
                listings.append(_listing(directory))
            except OSError as error:
                problem = _listing_error(directory, error)
                if not relative:
                    raise problem from None
                trees.pairs.append(Pair(old_dir, new_dir, relative + "/", str(problem)))
                return
        old_entries, new_entries = listings
        for name in sorted(filter(kept, set(old_entries) | set(new_entries))):
            path = os.path.join(relative, name) if relative else name
            in_old, in_new = name in old_entries, name in new_entries
            if not (in_old and in_new):
                is_dir = old_entries[name] if in_old else new_entries[name]
                (trees.only_old if in_old else trees.only_new).append(path + "/" * is_dir)
            elif old_entries[name] and new_entries[name]:
                # A symbolic link back up the tree would be walked for ever.
                here = (identity(os.path.join(old_root, path)),
                        identity(os.path.join(new_root, path)))
                if here not in ancestors:
                    walk(path, ancestors | {here})
            else:
                trees.pairs.append(Pair(os.path.join(old_root, path),
                                        os.path.join(new_root, path), path))

    walk("", frozenset({(identity(old_root), identity(new_root))}))
    return trees


def list_pairs(source) -> List[Pair]:
    """The pairs of a list file (`-`: standard input): one pair a line, the
    two paths separated by a tab; blank lines are skipped."""
    name, data = (("standard input", sys.stdin.buffer.read()) if source == "-"
                  else units.read_data(source))
    text = units.decode(name, data)
    pairs = []
    for number, line in enumerate(text.split("\n"), start=1):
        line = line.removesuffix("\r")  # a list written with CRLF line ends
        if not line.strip():
            continue
        fields = line.split("\t")
        if len(fields) != 2 or not all(fields):
            raise InputError(f"{name} line {number}", "expected two paths separated by a tab")
        old, new = fields
        pairs.append(Pair(old, new, f"{old} -> {new}"))
    return pairs
