"""kestrel validate: the extractor and checker runs, the repair loop, the
status file and the verdict lines."""

import json

import pytest

from tools_support import MPN, arbiter, quarry, script_tool, tool_calls

START = f"OK: validate {MPN} — running quarry …"
ARBITER = "OK: quarry complete; running arbiter …"


def status_path(kenv):
    return kenv.lib / MPN / f"{MPN}-validation-status.json"


def persisted(kenv):
    return f"OK: validation status persisted to {status_path(kenv)}"


def setup_chip(kenv, info=None):
    d = kenv.chip(MPN, info=info if info is not None else {"mpn": MPN, "agent_key": [1, 2]})
    return d


def quarry_argv(kenv, *extra):
    return ["extract", str(kenv.lib / MPN), "--force", "--json-only", *extra]


def test_golden_with_stub_names_marks_the_symbol_and_persists_variants_in_name_order(kenv):
    setup_chip(kenv)
    script_tool(kenv, "quarry", [quarry()])
    script_tool(kenv, "arbiter", [arbiter(
        "golden_with_variants", summary="fine", sources_compared=["ul", "quarry"], sources_missing=["snapmagic"],
        hints=[{"action": "ul_symbol_has_stub_names", "source": "ul", "pin_count": 8}, {"action": "future_thing"}],
        variants=[{"kind": "pinout-b", "zeta": 1, "alpha": {"b": 2, "a": 1}}, {"kind": "tape"}])])
    r = kenv.run("validate", MPN)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        START, ARBITER, persisted(kenv),
        f"OK: {MPN} → GOLDEN_WITH_VARIANTS (2 variants)",
        "    variant: pinout-b", "    variant: tape",
        "    note: symbol_source = quarry-preferred (UL bundle had stub pin names)",
    ]
    assert tool_calls(kenv, "quarry") == [quarry_argv(kenv)]
    assert tool_calls(kenv, "arbiter") == [["check", str(kenv.lib / MPN), "--json-only"]]
    text = status_path(kenv).read_text()
    doc = json.loads(text)
    assert list(doc) == ["arbiter_status", "schema_version", "sources_compared", "sources_missing", "summary",
                         "validated_at", "variants"]
    assert doc["arbiter_status"] == "golden_with_variants" and doc["schema_version"] == "1"
    assert doc["sources_missing"] == ["snapmagic"] and doc["summary"] == "fine"
    assert [list(v) for v in doc["variants"]] == [["alpha", "kind", "zeta"], ["kind"]]
    assert doc["variants"][0]["alpha"] == {"a": 1, "b": 2}
    assert text.startswith('{\n  "arbiter_status"')
    info = json.loads((kenv.lib / MPN / "info.json").read_text())
    assert info["symbol_source"] == "quarry-preferred"
    assert info["symbol_source_reason"].endswith("should author from <MPN>-symbol.extracted.json instead.")
    assert info["agent_key"] == [1, 2] and info["mpn"] == MPN


def test_golden_prints_one_line_and_writes_a_null_summary(kenv):
    setup_chip(kenv)
    script_tool(kenv, "quarry", [quarry()])
    script_tool(kenv, "arbiter", [arbiter("golden")])
    r = kenv.run("validate", MPN)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[-1] == f"OK: {MPN} → GOLDEN (every source agrees)"
    assert json.loads(status_path(kenv).read_text())["summary"] is None


ALT = lambda *c: {"action": "try_alternate_pdf", "candidates": list(c)}


@pytest.mark.parametrize("results, quarry_runs, reason", [
    # Fresh candidates every time: 7 runs, then the counter that passed 6 is named.
    ([quarry("needs_better_pdf", datasheet="a.pdf", hints=[ALT(f"p{i}.pdf")]) for i in range(7)],
     7, "quarry needs_better_pdf after 7 attempts; out of candidates"),
    # The only candidate is the PDF already read.
    ([quarry("needs_better_pdf", datasheet="a.pdf", hints=[ALT("a.pdf")])],
     1, "quarry needs_better_pdf — no untried candidate PDFs in hints[]"),
    # A second answer naming the same candidate again has nothing new.
    ([quarry("needs_better_pdf", datasheet="a.pdf", hints=[{"action": "x"}, ALT("a.pdf", "b.pdf")]),
      quarry("needs_better_pdf", datasheet="b.pdf", hints=[ALT("b.pdf", "a.pdf")])],
     2, "quarry needs_better_pdf — no untried candidate PDFs in hints[]"),
])
def test_alternate_pdf_loop_ends_needing_a_human(kenv, results, quarry_runs, reason):
    setup_chip(kenv)
    script_tool(kenv, "quarry", results)
    script_tool(kenv, "arbiter", [arbiter()])
    r = kenv.run("validate", MPN)
    assert r.returncode == 1
    calls = tool_calls(kenv, "quarry")
    assert len(calls) == quarry_runs
    assert calls[1:] == [quarry_argv(kenv, "--pdf", c[-1]) for c in calls[1:]]
    assert r.stdout.splitlines()[-3:] == [f"WARN: {MPN} → NEEDS_HUMAN", f"    reason: {reason}",
                                          "    last quarry status: needs_better_pdf"]
    assert r.stderr == f"Error: validation needs human review: {reason}\n"
    assert tool_calls(kenv, "arbiter") == []


def test_alternate_pdf_that_succeeds_goes_on_to_the_checker(kenv):
    setup_chip(kenv)
    script_tool(kenv, "quarry", [quarry("needs_better_pdf", hints=[ALT("ds.pdf", "/x/alt.pdf")]), quarry()])
    script_tool(kenv, "arbiter", [arbiter()])
    r = kenv.run("validate", MPN)
    assert r.returncode == 0, r.stderr
    assert "OK: quarry wants alternate PDF → trying /x/alt.pdf" in r.stdout.splitlines()
    assert tool_calls(kenv, "quarry")[1] == quarry_argv(kenv, "--pdf", "/x/alt.pdf")


@pytest.mark.parametrize("q, lines, error", [
    (quarry("unrecoverable", summary="no pin table"),
     [f"ERROR: {MPN} → QUARRY_UNRECOVERABLE", "    no pin table"], "quarry unrecoverable: no pin table"),
    (quarry("unrecoverable"), [f"ERROR: {MPN} → QUARRY_UNRECOVERABLE"], "quarry unrecoverable: "),
    (quarry("weird"), [f"WARN: {MPN} → NEEDS_HUMAN", "    reason: quarry returned unexpected status weird",
                       "    last quarry status: weird"],
     "validation needs human review: quarry returned unexpected status weird"),
])
def test_extractor_verdicts_that_stop_before_the_checker(kenv, q, lines, error):
    setup_chip(kenv)
    script_tool(kenv, "quarry", [q])
    r = kenv.run("validate", MPN)
    assert r.returncode == 1
    assert r.stdout.splitlines() == [START, *lines]
    assert r.stderr == f"Error: {error}\n"


@pytest.mark.parametrize("a, reason, status_file", [
    (arbiter("unrecoverable", summary="sources unreadable"), "sources unreadable", True),
    (arbiter("unrecoverable"), "arbiter unrecoverable", True),
    (arbiter("odd"), "arbiter returned unexpected status odd", False),
    # Nothing to act on: the summary is built from the hints.
    (arbiter("divergent", summary="s", hints=[
        {"action": "refetch_library_source", "format": "kicad_sym"},
        {"action": "refetch_library_source", "format": "kicad_mod", "suggested_sources": []},
        {"action": "human_review", "reason": "pin 4"}, {"action": "human_review"},
        {"action": "human_review", "reason": "pin 4"},
        {"action": "source_parse_failed", "format": "kicad_mod", "error": "bad token"},
        {"action": "source_parse_failed", "format": "step"}]),
     "2 divergent axis hint(s) → refetch needed: ; human_review:?; human_review:pin 4; "
     "parse_failed:kicad_mod(bad token); parse_failed:step(?)", True),
    (arbiter("divergent", summary="only the summary"), "only the summary", True),
    (arbiter("divergent"), "arbiter divergent — no actionable hints", True),
])
def test_checker_verdicts_needing_a_human(kenv, a, reason, status_file):
    setup_chip(kenv)
    script_tool(kenv, "quarry", [quarry()])
    script_tool(kenv, "arbiter", [a])
    r = kenv.run("validate", MPN)
    assert r.returncode == 1
    out = r.stdout.splitlines()
    assert out[-4:] == [f"WARN: {MPN} → NEEDS_HUMAN", f"    reason: {reason}", "    last quarry status: ok",
                        f"    last arbiter status: {a['status']}"]
    assert (persisted(kenv) in out) == status_file
    assert status_path(kenv).exists() == status_file
    assert r.stderr == f"Error: validation needs human review: {reason}\n"


def refetch_hint(fmt, *sources, **extra):
    return {"action": "refetch_library_source", "format": fmt, "suggested_sources": list(sources), **extra}


def test_refetch_child_runs_with_the_normalized_slug_and_a_later_round_turns_golden(kenv):
    setup_chip(kenv)
    kenv.fake("kestrel", [{"exit": 0}])
    script_tool(kenv, "quarry", [quarry()])
    script_tool(kenv, "arbiter", [
        arbiter("divergent", hints=[refetch_hint("kicad_sym", "Ultra Librarian via DigiKey:page", "mouser",
                                                 suspect="ul", notes="stub pins")]),
        arbiter("golden")])
    r = kenv.run("validate", MPN)
    assert r.returncode == 0, r.stderr
    out = r.stdout.splitlines()
    assert out[2:4] == [
        "OK: arbiter round 1 — refetch_library_source kicad_sym from Ultra Librarian via DigiKey:page "
        "(suspect: ul, stub pins)",
        f"OK: invoking `kestrel refetch {MPN} --format kicad_sym --source digikey` (180s download window)"]
    assert tool_calls(kenv, "kestrel") == [["refetch", MPN, "--format", "kicad_sym", "--source", "digikey"]]
    assert len(tool_calls(kenv, "arbiter")) == 2


def test_failed_refetch_tries_every_source_once_more_and_records_an_unmappable_one(kenv):
    setup_chip(kenv)
    kenv.fake("kestrel", [{"exit": 3}])
    script_tool(kenv, "quarry", [quarry()])
    script_tool(kenv, "arbiter", [arbiter("divergent", hints=[
        refetch_hint("kicad_sym", "mouser", "Octopart"), refetch_hint("kicad_sym", "lcsc")])])
    r = kenv.run("validate", MPN)
    assert r.returncode == 1
    assert tool_calls(kenv, "kestrel") == [["refetch", MPN, "--format", "kicad_sym", "--source", "mouser"]] * 2
    assert r.stderr.splitlines()[0] == (
        "WARN: refetch kicad_sym/mouser failed: kestrel refetch exited non-zero (timeout, user didn't click, "
        "or import failed) — see info.json.fetched_via_chain")
    # The second hint for the same format is skipped; the round has not acted.
    assert "    reason: 2 divergent axis hint(s) → refetch needed: kicad_sym@lcsc, kicad_sym@mouser" in r.stdout
    chain = json.loads((kenv.lib / MPN / "info.json").read_text())["fetched_via_chain"]
    assert [(e["source"], e["outcome"], e["note"]) for e in chain] == [
        ("manufacturer", "refetch_unknown_source",
         'arbiter suggested "Octopart" which doesn\'t map to a known ladder slug')]


def test_each_repair_once_then_five_rounds_end_still_divergent_without_a_status_file(kenv):
    setup_chip(kenv)
    kenv.fake("kestrel", [{"exit": 0}])
    script_tool(kenv, "quarry", [quarry()])
    hints = [{"action": "rerun_quarry_with_stronger_model", "reason": "pins"},
             {"action": "ul_symbol_has_stub_names", "source": "ul"},
             refetch_hint("kicad_sym", "snapeda"), refetch_hint("kicad_sym", "mouser"),
             refetch_hint("kicad_mod", "arrow"), refetch_hint("step", "vendor site")]
    script_tool(kenv, "arbiter", [arbiter("divergent", hints=hints)])
    r = kenv.run("validate", MPN)
    assert r.returncode == 1
    acted = [l for l in r.stdout.splitlines() if l.startswith("OK: arbiter round")]
    assert acted == [
        "OK: arbiter round 1 — re-running quarry with model claude-opus-4-7 (reason: pins)",
        "OK: arbiter round 2 — marked symbol source quarry-preferred (UL stub names)",
        "OK: arbiter round 3 — refetch_library_source kicad_sym from snapeda (suspect: ?, no notes)",
        "OK: arbiter round 4 — refetch_library_source kicad_mod from arrow (suspect: ?, no notes)",
        "OK: arbiter round 5 — refetch_library_source step from vendor site (suspect: ?, no notes)",
    ]
    assert tool_calls(kenv, "quarry")[1] == quarry_argv(kenv, "--model", "claude-opus-4-7")
    assert [c[-1] for c in tool_calls(kenv, "kestrel")] == ["snapmagic", "arrow", "manufacturer"]
    assert "    reason: arbiter still divergent after 5 repair rounds" in r.stdout
    assert not status_path(kenv).exists()


@pytest.mark.parametrize("info, expected", [
    ("[1, 2]", [1, 2]),                       # not an object: written back as parsed
    (None, None),                             # missing: the marking fails
    ("{broken", None),                        # not JSON: the marking fails
])
def test_marking_a_record_that_is_not_an_object(kenv, info, expected):
    d = kenv.chip(MPN)
    if info is not None:
        (d / "info.json").write_text(info)
    script_tool(kenv, "quarry", [quarry()])
    script_tool(kenv, "arbiter", [arbiter("divergent", hints=[{"action": "ul_symbol_has_stub_names", "source": "x"}])])
    r = kenv.run("validate", MPN)
    assert r.returncode == 1
    if expected is None:
        assert r.stderr.startswith("WARN: could not mark quarry-preferred: "), r.stderr
        assert not (d / "info.json").exists() or (d / "info.json").read_text() == info
    else:
        assert json.loads((d / "info.json").read_text()) == expected
        assert "OK: arbiter round 1 — marked symbol source quarry-preferred (UL stub names)" in r.stdout


def test_metadata_patches_apply_in_order_and_failures_warn_on_stderr(kenv):
    setup_chip(kenv)
    meta = kenv.root / "meta.json"
    meta.write_text('{"z": 1, "pins": 4}')
    (kenv.root / "list.json").write_text("[1]")
    (kenv.root / "bad.json").write_text("{")
    patch = lambda f, k, v: {"action": "update_upstream_metadata", "file": f, "key": k, "extracted": v}
    script_tool(kenv, "quarry", [quarry(hints=[
        patch("meta.json", "pins", 8), patch("gone.json", "k", 1), patch("bad.json", "k", 1),
        patch("list.json", "k", 1), patch("meta.json", "pkg", {"name": "QFN", "n": [1]})])])
    script_tool(kenv, "arbiter", [arbiter()])
    r = kenv.run("validate", MPN)
    assert r.returncode == 0, r.stderr
    assert [l for l in r.stdout.splitlines() if l.startswith("OK: patched")] == [
        "OK: patched meta.json → pins := 8", 'OK: patched meta.json → pkg := {"n":[1],"name":"QFN"}']
    err = r.stderr.splitlines()
    assert err[0].startswith("WARN: could not apply update_upstream_metadata to gone.json (key=k): reading gone.json")
    assert err[1].startswith("WARN: could not apply update_upstream_metadata to bad.json (key=k): parsing bad.json")
    assert err[2] == "WARN: could not apply update_upstream_metadata to list.json (key=k): list.json is not a JSON object"
    assert json.loads(meta.read_text()) == {"z": 1, "pins": 8, "pkg": {"n": [1], "name": "QFN"}}
    assert list(json.loads(meta.read_text())) == ["z", "pins", "pkg"]  # the file's own order is kept


QPATH = "{lib}/V1/V1-extraction.result.json"


@pytest.mark.parametrize("written, cause", [
    (None, None),                                    # the tool wrote nothing
    ("", "the file is empty"),
    ('{"schema_version": "1", "status": "ok"', "not valid JSON"),
    ("[]", "expected a JSON object"),
    ({**quarry(), "status": 3}, 'member "status": expected a string'),
    ({**quarry(), "exit_code": "0"}, 'member "exit_code": expected a 32-bit signed integer'),
    ({**quarry(), "exit_code": 2 ** 31}, 'member "exit_code": expected a 32-bit signed integer'),
    ({**quarry(), "exit_code": 1.5}, 'member "exit_code": expected a 32-bit signed integer'),
    ({k: v for k, v in quarry().items() if k != "datasheet_used"}, 'missing member "datasheet_used"'),
    (quarry(hints=[{"reason": "no action"}]), 'hints[0]: missing member "action"'),
    (quarry(hints=[{"action": "update_upstream_metadata", "file": "f", "key": "k"}]),
     'hints[0]: missing member "extracted"'),
    (quarry(hints=[{"action": "try_alternate_pdf", "candidates": [1]}]),
     'hints[0]: member "candidates": expected a list of strings'),
    (quarry(outputs={"symbol_json": 5}), 'outputs: member "symbol_json": expected a string'),
])
def test_unreadable_extractor_results_fail_the_run(kenv, written, cause):
    setup_chip(kenv)
    script_tool(kenv, "quarry", [written])
    r = kenv.run("validate", MPN)
    assert r.returncode == 1
    path = QPATH.format(lib=kenv.lib)
    if written is None:
        assert r.stderr == f"Error: reading {path}\n\nCaused by:\n    No such file or directory\n"
    else:
        assert r.stderr == f"Error: parsing quarry result.json: {path}\n\nCaused by:\n    {cause}\n"
    assert tool_calls(kenv, "arbiter") == []


@pytest.mark.parametrize("written, cause", [
    (arbiter(hints=[{"action": "refetch_library_source"}]), 'hints[0]: missing member "format"'),
    (arbiter(variants=[{"name": "no kind"}]), 'variants[0]: missing member "kind"'),
    (arbiter(sources_compared="ul"), 'member "sources_compared": expected a list'),
    (arbiter(exit_code=-2 ** 31 - 1), 'member "exit_code": expected a 32-bit signed integer'),
])
def test_unreadable_checker_results_fail_the_run(kenv, written, cause):
    setup_chip(kenv)
    script_tool(kenv, "quarry", [quarry()])
    script_tool(kenv, "arbiter", [written])
    r = kenv.run("validate", MPN)
    assert r.returncode == 1
    path = kenv.lib / MPN / f"{MPN}-arbiter.result.json"
    assert r.stderr == f"Error: parsing {path}\n\nCaused by:\n    {cause}\n"


def test_optional_members_may_be_null_and_unknown_hints_are_skipped(kenv):
    setup_chip(kenv)
    script_tool(kenv, "quarry", [quarry(summary=None, outputs=None, hints=[{"action": "teleport", "x": 1}],
                                        review_required=[1, "a", None])])
    script_tool(kenv, "arbiter", [arbiter(summary=None, variants=None, hints=None)])
    r = kenv.run("validate", MPN)
    assert r.returncode == 0, r.stderr


def test_missing_folder_tools_and_names(kenv):
    r = kenv.run("validate", MPN)
    assert r.returncode == 1
    assert r.stderr == f"Error: no chip directory at {kenv.lib / MPN} — run kestrel first\n"

    r = kenv.run("validate", "..")
    assert r.returncode == 1 and r.stderr.startswith("Error: invalid MPN '..'")

    setup_chip(kenv)
    r = kenv.run("validate", MPN)  # no quarry on PATH
    assert r.returncode == 1
    assert r.stderr == "Error: running quarry extract\n\nCaused by:\n    No such file or directory\n"

    script_tool(kenv, "quarry", [quarry()])
    r = kenv.run("validate", MPN)
    assert r.stderr == "Error: running arbiter check\n\nCaused by:\n    No such file or directory\n"
