"""JSON nested without end, from a client or in a chip's files: a request body
gets 400 and is never stored, a file reads as malformed, and no command or
route dies on it."""

import json

from serve_support import Server

DEPTH = 100_000
DEEP_ARRAY = "[" * DEPTH + "]" * DEPTH
DEEP_OBJECT = '{"a":' * DEPTH + "1" + "}" * DEPTH
PDF = b"%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n"
CORE = (".pdf", ".step", ".kicad_sym", ".kicad_mod")

# Every JSON file the scan, the commands and the routes read from a chip folder.
CHIP_JSON = ["info.json", "stock.json", ".thumb-errors.json", "D-thumbs.json", "D-file-provenance.json",
             "D-extraction.result.json", "D-validation-status.json"]


def test_deep_request_bodies_get_400_and_nothing_is_stored(kenv, server):
    kenv.chip("D", info={"mpn": "D"})
    for route in ["/api/activity", "/api/open", "/api/reveal", "/api/deliver", "/api/orientation",
                  "/api/credentials"]:
        for body in (DEEP_ARRAY, DEEP_OBJECT):
            r = server.post(route, body)
            assert r.status == 400, route
            assert "invalid json" in json.loads(r.body)["error"]
    # The polled slot stays empty and the server answers on.
    assert server.get("/api/activity").body == b"{}"
    assert server.post("/api/activity", "[" * 128 + "]" * 128).status == 200
    assert server.post("/api/activity", "[" * 129 + "]" * 129).status == 400
    assert server.get("/api/activity").body == b"[" * 128 + b"]" * 128
    assert json.loads(kenv.lib.joinpath("D", "info.json").read_text()) == {"mpn": "D"}
    assert server.alive()


def test_deep_chip_files_read_as_malformed_everywhere(kenv):
    d = kenv.chip("D", {"D" + ext: "x" for ext in CORE})
    for name in CHIP_JSON:
        (d / name).write_text(DEEP_OBJECT if name == "info.json" else DEEP_ARRAY)
    pdf = kenv.root / "D.pdf"
    pdf.write_bytes(PDF)
    for args in (["gate"], ["done"], ["done", "--mpn", "D"], ["list"], ["status", "D"],
                 ["heartbeat", "D", "checking"], ["import", str(pdf), "--mpn", "D", "--no-validate"]):
        r = kenv.run(*args)
        assert r.returncode in (0, 1), (args, r.returncode, r.stderr[-300:])
    srv = Server(kenv)
    try:
        library = srv.get("/api/library")
        assert library.status == 200
        assert [row["mpn"] for row in json.loads(library.body)["chips"]] == ["D"]
        assert srv.get("/api/chip/D").status == 200
        r = srv.post("/api/orientation", '{"mpn":"D","axis":"y"}')
        assert r.status == 500 and "parse info.json" in json.loads(r.body)["error"]
        assert srv.alive()
    finally:
        srv.stop()
    # Nothing rewrote the record it could not read.
    assert (d / "info.json").read_text() == DEEP_OBJECT
