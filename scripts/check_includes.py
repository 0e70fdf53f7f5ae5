#!/usr/bin/env python3
"""Fails when an #include runs against the direction of the layers.

src/ is layered, each layer using only what lies below it:

    cli          main, the command tree and every command handler
    subsystems   one folder each, in the order of SUBSYSTEMS below
    common       paths, tagged-line printers, the error report, addresses
    util         general helpers that know nothing of chips

A subsystem may include util, common, itself and the subsystems listed before
it, so the order also rules out cycles between subsystems. The companion
programs under companions/ may include util/, the companion folders and the
headers of companion libraries only, never the kestrel layers.

Usage: check_includes.py [REPO_ROOT]. Prints one line per offending include
and exits 1 when there is any.
"""

import pathlib
import re
import sys

# Lowest first. A subsystem may include the ones before it.
SUBSYSTEMS = [
    "library",
    "store",
    "bridge",
    "sources",
    "inventory",
    "import",
    "thumbnails",
    "heartbeat",
    "deliver",
    "serve",
    "dashboard",
    "hints",
    "validate",
]

LAYERS = ["util", "common"] + SUBSYSTEMS + ["cli"]
RANK = {name: i for i, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}


def quoted_includes(path):
    for number, text in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        match = INCLUDE.match(text)
        if match:
            yield number, match.group(1)


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def check_src(src):
    faults = []
    for path in sources(src):
        relative = path.relative_to(src)
        if len(relative.parts) < 2:
            faults.append(f"{path}: a source file outside every layer folder")
            continue
        layer = relative.parts[0]
        if layer not in RANK:
            faults.append(f"{path}: folder '{layer}' is in no layer; add it to SUBSYSTEMS in {__file__}")
            continue
        for number, target in quoted_includes(path):
            if "/" not in target:
                # A file beside this one (e.g. a generated header), never another layer.
                continue
            other = target.split("/", 1)[0]
            if other not in RANK:
                faults.append(f"{path}:{number}: includes \"{target}\" from no known layer")
            elif RANK[other] > RANK[layer]:
                faults.append(f"{path}:{number}: {layer} includes \"{target}\" from {other}, which sits above it")
    return faults


def check_companions(companions):
    faults = []
    if not companions.is_dir():
        return faults
    own = {p.name for p in companions.iterdir() if p.is_dir()}
    for path in sources(companions):
        for number, target in quoted_includes(path):
            first = target.split("/", 1)[0]
            if "/" not in target and any(companions.rglob(target)):
                # A companion's own header, or one of a companion library it
                # links, found through that library's include folder.
                continue
            if first == "util" or first in own:
                continue
            faults.append(f"{path}:{number}: a companion includes \"{target}\"; only util/ and companion headers are allowed")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = check_src(root / "src") + check_companions(root / "companions")
    for fault in faults:
        print(fault)
    if faults:
        print(f"include direction: {len(faults)} include(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
