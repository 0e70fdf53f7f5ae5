import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "quarry", "tests"))

BUILD_BIN = os.path.join(os.path.dirname(__file__), "..", "..", "..", "build", "companions", "bin")


@pytest.fixture
def arbiter_bin():
    return os.path.abspath(os.environ.get("ARBITER_BIN") or os.path.join(BUILD_BIN, "arbiter"))


def pytest_collection_modifyitems(config, items):
    if not os.path.isdir("/usr/share/kicad/symbols") or not os.path.isdir("/usr/share/kicad/footprints"):
        skip = pytest.mark.skip(reason="Debian's kicad-symbols and kicad-footprints are not installed")
        for item in items:
            item.add_marker(skip)
