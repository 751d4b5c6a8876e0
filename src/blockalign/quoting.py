"""File names as they are written where a terminal shows them, as git writes
them (its `quote_c_style`): a name that holds a control character, a double
quote or a backslash is put in double quotes with C escapes (`"x\\ny"`).
A character a terminal could act on, or that could make a name read as
something else, is never written as it is: the C0 and C1 controls (ESC
among them), DEL, the format characters (the bidi controls U+202A-U+202E
and U+2066-U+2069, the zero-width ones) and the line and paragraph
separators are escaped as git escapes them, each byte of their UTF-8 as
`\\ooo` in octal (`\\033` for ESC), the rest of a name's characters as
they are.

A name that is not valid UTF-8 comes in with each undecodable byte as a
lone surrogate (`os.fsdecode`).  `shown` writes such a byte as `\\xNN`
whatever the locale, without quotes when the name needs none (a name
written without quotes holds no backslash of its own, so the escape is
never taken for the name's own characters).  `in_header`, for the
`---`/`+++` lines that GNU patch and `git apply` read back, writes it in
octal inside quotes, as git does, which both decode to the byte itself.

This module imports nothing of the package, so that every step may use it.
"""

import unicodedata

# git's named escapes; every other escaped byte is written in octal.
_NAMED = {"\a": "\\a", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\v": "\\v", "\f": "\\f",
          "\r": "\\r", '"': '\\"', "\\": "\\\\"}
# Controls, format characters, line and paragraph separators, and the lone
# surrogates of undecodable bytes.
_ESCAPED_CATEGORIES = frozenset(("Cc", "Cf", "Zl", "Zp", "Cs"))


def _undecodable_byte(character):
    """The byte that os.fsdecode turned into `character`, or None."""
    code = ord(character)
    return code - 0xDC00 if 0xDC80 <= code <= 0xDCFF else None


def _escaped(character, for_patch):
    """The escape of one character that is not written as it is, or None
    for one that is."""
    named = _NAMED.get(character)
    if named is not None:
        return named
    if character.isascii() and character.isprintable():
        return None
    if unicodedata.category(character) not in _ESCAPED_CATEGORIES:
        return None
    byte = _undecodable_byte(character)
    if byte is not None:
        return f"\\{byte:03o}" if for_patch else f"\\x{byte:02x}"
    if 0xD800 <= ord(character) <= 0xDFFF:  # a lone surrogate of no byte
        return f"\\u{ord(character):04x}"
    return "".join(f"\\{byte:03o}" for byte in character.encode("utf-8"))


def _plain(name):
    """Whether `name` is written as it is: no character to escape."""
    return name.isprintable() and '"' not in name and "\\" not in name


def _quote(name, for_patch):
    parts, quoted = [], False
    for character in name:
        escape = _escaped(character, for_patch)
        if escape is None:
            parts.append(character)
            continue
        parts.append(escape)
        # An undecodable byte alone leaves a name unquoted where it is shown.
        quoted = quoted or for_patch or _undecodable_byte(character) is None
    text = "".join(parts)
    return f'"{text}"' if quoted else text


def shown(name: str) -> str:
    """`name` as the messages and listings write it: as it is when it needs
    no quotes, else in double quotes with C escapes; an undecodable byte
    as `\\xNN`."""
    return name if _plain(name) else _quote(name, for_patch=False)


def in_header(name: str) -> str:
    """`name` as a `---` or `+++` line of a unified diff writes it, as git
    writes it: quoted as `shown` quotes it, but an undecodable byte too,
    in octal; then a tab when the name holds a space, so that GNU patch
    takes the whole name (it ends a name at a tab, or else at the first
    space)."""
    text = name if _plain(name) else _quote(name, for_patch=True)
    return text + "\t" if " " in name else text
