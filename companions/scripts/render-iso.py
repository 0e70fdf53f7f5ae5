#!/usr/bin/env python3
"""render-iso.py <model.step> <out.png> <up>

Renders one large isometric view of a STEP model with <up> (x, y, z, -x, -y,
-z, xup ... zdown; anything else means z) pointing up. Drawing is done in
software, so no display is needed even when run under xvfb-run."""

import sys

import kestrel3d


def main(argv):
    if len(argv) != 4:
        kestrel3d.die("usage: render-iso.py <model.step> <out.png> <up>", 2)
    step, out, up = argv[1], argv[2], argv[3]
    kestrel3d.run_renderer(["iso", step, out, "--up", kestrel3d.up_axis(up), "--large"])


if __name__ == "__main__":
    main(sys.argv)
