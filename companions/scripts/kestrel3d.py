"""Shared glue for the 3D preview scripts: finding and running kestrel-render3d,
reading the up-axis argument, and writing images without leaving partial files."""

import os
import shutil
import subprocess
import sys

RENDERER = "kestrel-render3d"
AXES = {
    "z": "z", "+z": "z", "zup": "z",
    "x": "x", "+x": "x", "xup": "x",
    "y": "y", "+y": "y", "yup": "y",
    "-x": "-x", "xdown": "-x",
    "-y": "-y", "ydown": "-y",
    "-z": "-z", "zdown": "-z",
}


def need_pillow():
    """Pillow comes from the system's python3-pil. When `python3` on PATH is
    another interpreter without it (a user's own Python build), the script runs
    again under the system interpreter instead of failing."""
    try:
        import PIL  # noqa: F401
    except ImportError:
        system = "/usr/bin/python3"
        if os.access(system, os.X_OK) and os.path.realpath(sys.executable) != os.path.realpath(system):
            os.execv(system, [system] + sys.argv)
        raise


def die(message, code=1):
    """One line on standard error, then exit non-zero."""
    name = os.path.basename(sys.argv[0])
    print(f"{name}: {message}", file=sys.stderr, flush=True)
    sys.exit(code)


def up_axis(text):
    """The renderer's name for an up-axis argument; anything unknown is z."""
    return AXES.get(text.strip().lower(), "z")


def find_renderer():
    """kestrel-render3d on PATH, else beside this script or in the build tree."""
    found = shutil.which(RENDERER)
    if found:
        return found
    here = os.path.dirname(os.path.abspath(__file__))
    for rel in (".", "../bin", "../../bin", "../../../bin", "../../build/companions/bin"):
        candidate = os.path.normpath(os.path.join(here, rel, RENDERER))
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    die(f"{RENDERER} not found on PATH or beside {here}")


def run_renderer(args):
    """Runs the renderer; returns its standard output or exits with its error."""
    try:
        proc = subprocess.run([find_renderer()] + list(args), capture_output=True, text=True)
    except OSError as err:
        die(f"cannot run {RENDERER}: {err}")
    if proc.returncode != 0:
        lines = [l for l in proc.stderr.splitlines() if l.strip()]
        reason = lines[0] if lines else f"{RENDERER} exited {proc.returncode}"
        if reason.startswith("error: "):
            reason = reason[len("error: "):]
        die(reason)
    return proc.stdout


def temp_beside(path):
    """A temporary name in the same folder as `path`, for write-then-rename."""
    folder, name = os.path.split(os.path.abspath(path))
    return os.path.join(folder, f".{name}.tmp-{os.getpid()}")


def save_image(image, path):
    """Saves a Pillow image as PNG through a temporary file and a rename."""
    tmp = temp_beside(path)
    try:
        image.save(tmp, format="PNG")
        os.replace(tmp, path)
    except OSError as err:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        die(f"cannot write {path}: {err}")
