#!/usr/bin/env python3
"""occt-outline.py <model.step> <dir> <MPN> <up> [--suffix S] [--name TEXT] [--line2 TEXT]

Draws the package outline seen from above (the up axis pointing at the viewer)
like a mechanical drawing, with the overall size in millimetres underneath,
and writes it as <dir>/<MPN>-3d-outline<S>.png. With --name the text (and
--line2 below it) is lettered on the body, as a marking preview."""

import argparse
import json
import os
import sys

import kestrel3d

kestrel3d.need_pillow()

from PIL import Image, ImageDraw, ImageFont  # noqa: E402


WIDTH, HEIGHT = 480, 360
FONTS = ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
INK = (25, 25, 30, 255)


def font(size):
    for path in FONTS:
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    return ImageFont.load_default()


def fitted_font(draw, text, max_width, max_height):
    size = max(8, int(max_height))
    while size > 8:
        f = font(size)
        left, top, right, bottom = draw.textbbox((0, 0), text, font=f)
        if right - left <= max_width and bottom - top <= max_height:
            return f
        size -= 1
    return font(8)


def parse_args(argv):
    """Four positional arguments, then --suffix, --name and --line2 each with a
    value, which may itself begin with "-" (the suffix usually does)."""
    usage = "usage: occt-outline.py <model.step> <dir> <MPN> <up> [--suffix S] [--name TEXT] [--line2 TEXT]"
    if len(argv) < 4:
        kestrel3d.die(usage, 2)
    args = argparse.Namespace(step=argv[0], dir=argv[1], mpn=argv[2], up=argv[3], suffix="", name="", line2="")
    rest = argv[4:]
    while rest:
        key = rest[0]
        if key not in ("--suffix", "--name", "--line2") or len(rest) < 2:
            kestrel3d.die(usage, 2)
        setattr(args, key[2:], rest[1])
        rest = rest[2:]
    return args


def main(argv):
    args = parse_args(argv[1:])
    if not args.mpn or args.mpn in (".", "..") or "/" in args.mpn:
        kestrel3d.die(f"invalid MPN {args.mpn!r}", 2)
    if "/" in args.suffix:
        kestrel3d.die(f"invalid suffix {args.suffix!r}", 2)
    out = os.path.join(args.dir, f"{args.mpn}-3d-outline{args.suffix}.png")
    drawing = kestrel3d.temp_beside(out) + ".png"
    try:
        info = json.loads(kestrel3d.run_renderer(
            ["outline", args.step, drawing, "--up", kestrel3d.up_axis(args.up), "--size", f"{WIDTH}x{HEIGHT}"]))
        with Image.open(drawing) as opened:
            image = opened.convert("RGBA")
    finally:
        if os.path.exists(drawing):
            os.unlink(drawing)

    sheet = Image.new("RGBA", image.size, (255, 255, 255, 255))
    sheet.alpha_composite(image)
    draw = ImageDraw.Draw(sheet)
    w, d, h = info["size_mm"]
    caption = f"{w:.2f} × {d:.2f} mm, {h:.2f} mm tall"
    cf = font(15)
    left, top, right, bottom = draw.textbbox((0, 0), caption, font=cf)
    draw.text(((WIDTH - (right - left)) / 2, HEIGHT - (bottom - top) - 10), caption, font=cf, fill=INK)

    if args.name:
        x0, y0, x1, y1 = info["box_px"]
        lines = [args.name] + ([args.line2] if args.line2 else [])
        line_h = (y1 - y0) * (0.22 if len(lines) > 1 else 0.3)
        fonts = [fitted_font(draw, t, (x1 - x0) * 0.8, line_h * (1 if i == 0 else 0.75))
                 for i, t in enumerate(lines)]
        boxes = [draw.textbbox((0, 0), t, font=f) for t, f in zip(lines, fonts)]
        total = sum(b[3] - b[1] for b in boxes) + (line_h * 0.25 if len(lines) > 1 else 0)
        y = (y0 + y1) / 2 - total / 2
        for text, f, b in zip(lines, fonts, boxes):
            draw.text(((x0 + x1) / 2 - (b[2] - b[0]) / 2 - b[0], y - b[1]), text, font=f, fill=INK)
            y += (b[3] - b[1]) + line_h * 0.25
    kestrel3d.save_image(sheet, out)


if __name__ == "__main__":
    main(sys.argv)
