#!/usr/bin/env python3
"""occt-iso.py <view image> <icon.png>

Makes a small square icon from a rendered view: the drawn part cropped out of
its transparent border, centred on a square and scaled to 64 x 64 pixels."""

import sys

import kestrel3d

kestrel3d.need_pillow()

from PIL import Image  # noqa: E402


ICON_SIZE = 64


def main(argv):
    if len(argv) != 3:
        kestrel3d.die("usage: occt-iso.py <view image> <icon.png>", 2)
    source, target = argv[1], argv[2]
    try:
        with Image.open(source) as opened:
            image = opened.convert("RGBA")
    except (OSError, ValueError) as err:
        kestrel3d.die(f"cannot read {source}: {err}")
    box = image.getchannel("A").getbbox()
    if box is None:
        kestrel3d.die(f"{source} shows nothing to make an icon of")
    part = image.crop(box)
    side = int(max(part.width, part.height) * 1.08) + 2
    square = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    square.paste(part, ((side - part.width) // 2, (side - part.height) // 2))
    icon = square.resize((ICON_SIZE, ICON_SIZE), Image.LANCZOS)
    kestrel3d.save_image(icon, target)


if __name__ == "__main__":
    main(sys.argv)
