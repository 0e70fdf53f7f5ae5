#!/usr/bin/env python3
"""occt-name-on-chip.py <model.step> <y|z> <MPN> <out.step> [<marking>]

Writes a copy of the model with the MPN (and a second marking line, when
given) raised on the top face of the body. The letter says which of the
model's axes points up. Exits non-zero with a one-line reason when the model
cannot be read or has no solid body."""

import sys

import kestrel3d


def main(argv):
    if len(argv) not in (5, 6):
        kestrel3d.die("usage: occt-name-on-chip.py <model.step> <y|z> <MPN> <out.step> [<marking>]", 2)
    step, letter, mpn, out = argv[1], argv[2], argv[3], argv[4]
    if letter not in ("y", "z"):
        kestrel3d.die(f"the up axis must be y or z, not {letter!r}", 2)
    if not mpn.strip():
        kestrel3d.die("no MPN to write on the chip", 2)
    args = ["name", step, out, "--up", letter, "--text", mpn]
    if len(argv) == 6 and argv[5].strip():
        args += ["--line2", argv[5]]
    kestrel3d.run_renderer(args)


if __name__ == "__main__":
    main(sys.argv)
