"""Pulling single symbols and footprints out of the KiCad libraries that
Debian's kicad-symbols and kicad-footprints install, for tests and the
benchmark. Nothing from them is ever committed."""

import os
import re

SYMBOLS = "/usr/share/kicad/symbols"
FOOTPRINTS = "/usr/share/kicad/footprints"


def _top_level_lists(text):
    """(start, end) of every list directly inside the file's outer list."""
    spans = []
    depth = 0
    i = 0
    start = None
    n = len(text)
    while i < n:
        c = text[i]
        if c == '"':
            i += 1
            while i < n and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == "(":
            depth += 1
            if depth == 2:
                start = i
        elif c == ")":
            if depth == 2:
                spans.append((start, i + 1))
            depth -= 1
        i += 1
    return spans


_NAME = re.compile(r'\(symbol\s+"((?:[^"\\]|\\.)*)"')
_EXTENDS = re.compile(r'^\(symbol\s+"(?:[^"\\]|\\.)*"\s+\(extends\s+"((?:[^"\\]|\\.)*)"\)')
_FOOTPRINT = re.compile(r'\(property\s+"Footprint"\s+"((?:[^"\\]|\\.)*)"')


class SymbolLibrary:
    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8") as f:
            self.text = f.read()
        self.blocks = {}
        self.order = []
        self.header = None
        for start, end in _top_level_lists(self.text):
            block = self.text[start:end]
            m = _NAME.match(block)
            if m:
                if self.header is None:
                    self.header = self.text[:start]
                self.blocks[m.group(1)] = block
                self.order.append(m.group(1))

    def chain(self, name):
        """The symbol and the symbols it extends, parents first."""
        out = []
        while name in self.blocks and name not in out:
            out.insert(0, name)
            m = _EXTENDS.match(self.blocks[name])
            name = m.group(1) if m else None
        return out

    def footprint(self, name):
        m = _FOOTPRINT.search(self.blocks[name])
        return m.group(1) if m else ""

    def library_text(self, name, edit=None):
        """A library holding `name` and its parents; `edit` may rewrite the
        symbol's own block."""
        blocks = []
        for n in self.chain(name):
            b = self.blocks[n]
            if n == name and edit:
                b = edit(b)
            blocks.append("  " + b)
        return self.header + "\n".join(blocks) + "\n)\n"


def footprint_path(ref):
    """The file of a footprint reference such as Package_SO:SOIC-8_3.9x4.9mm_P1.27mm."""
    lib, _, name = ref.partition(":")
    return os.path.join(FOOTPRINTS, lib + ".pretty", name + ".kicad_mod")


def read_footprint(ref):
    with open(footprint_path(ref), encoding="utf-8") as f:
        return f.read()


def lists_with_head(text, head):
    """(start, end) of every list at any depth whose first token is `head`."""
    spans = []
    stack = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == '"':
            i += 1
            while i < n and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == "(":
            stack.append(i)
        elif c == ")":
            start = stack.pop()
            m = re.match(r"\(\s*([^\s()\"]+)", text[start:start + 64])
            if m and m.group(1) == head:
                spans.append((start, i + 1))
        i += 1
    return sorted(spans)


def _number_of(block):
    m = re.search(r'\(number\s+"((?:[^"\\]|\\.)*)"', block) or re.match(r'\(pad\s+"((?:[^"\\]|\\.)*)"', block)
    return m.group(1) if m else None


def remove_numbered(text, head, number):
    """`text` without the pins or pads (`head` "pin" or "pad") numbered `number`."""
    for start, end in reversed(lists_with_head(text, head)):
        if _number_of(text[start:end]) == number:
            text = text[:start] + text[end:]
    return text


def renumber_pad(text, old, new):
    return text.replace('(pad "%s" ' % old, '(pad "%s" ' % new)


def swap_pad_numbers(text, a, b):
    return renumber_pad(renumber_pad(renumber_pad(text, a, "\0"), b, a), "\0", b)


def stub_pin_names(text):
    """Every pin named after its number, as some converters write them."""
    for start, end in reversed(lists_with_head(text, "pin")):
        block = text[start:end]
        number = _number_of(block)
        block = re.sub(r'\(name\s+"(?:[^"\\]|\\.)*"', '(name "%s"' % number, block, count=1)
        text = text[:start] + block + text[end:]
    return text


def pin_names(text):
    """number → name of every pin in a symbol library text."""
    out = {}
    for start, end in lists_with_head(text, "pin"):
        block = text[start:end]
        m = re.search(r'\(name\s+"((?:[^"\\]|\\.)*)"', block)
        out.setdefault(_number_of(block), m.group(1) if m else "")
    return out
