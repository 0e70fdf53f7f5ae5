import os
import pathlib

import pytest

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[2]
FIXTURES = HERE / "fixtures"
SCRIPTS = REPO / "companions" / "scripts"


@pytest.fixture(scope="session")
def bin_dir():
    path = pathlib.Path(os.environ.get("KESTREL_COMPANION_BIN", REPO / "build" / "companions" / "bin"))
    if not (path / "kestrel-render3d").exists():
        pytest.fail(f"kestrel-render3d is not built in {path}")
    return path


@pytest.fixture
def env(bin_dir):
    e = dict(os.environ)
    e["PATH"] = f"{bin_dir}:{e.get('PATH', '')}"
    e.pop("DISPLAY", None)
    return e
