import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))


@pytest.fixture
def quarry_bin():
    path = os.environ.get("QUARRY_BIN")
    if not path:
        here = os.path.dirname(__file__)
        path = os.path.join(here, "..", "..", "..", "build", "companions", "bin", "quarry")
    return os.path.abspath(path)
