"""What runs after a successful import: the heartbeat, validation (unless
skipped), thumbnails and the hints; none of it fails the command."""

import subprocess

from conftest import KESTREL
from tools_support import arbiter, quarry, script_tool

STEP = b"ISO-10303-21;\nHEADER;\n"
HINTS = ["HINT: heartbeat: `kestrel heartbeat {mpn} imported`", "HINT: dashboard view: `kestrel status {mpn}`"]
VALIDATION = ["", "running validation (quarry + arbiter) — gold-dataset gate"]


def step_file(kenv, name="part.step"):
    f = kenv.home / name
    f.write_bytes(STEP)
    return f


def after_import(stdout, mpn):
    """The lines after the import's own lines, with the heartbeat's lines left out."""
    lines = stdout.splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("OK: heartbeat "))
    skip = ("OK: heartbeat", "WARN: dashboard unreachable", "HINT: start the dashboard", "WARN: card ",
            "HINT: do NOT claim", "WARN: 1/1 cards", "HINT: new stub", "HINT: Order:", "WARN: could not scroll", "WARN: stage jumped")
    return [l for l in lines[start:] if not l.startswith(skip) and l != ""] , lines[start]


def test_no_validate_still_renders_thumbnails_and_prints_the_hints(kenv):
    kenv.fake("pictor", [{"stdout": "OK: 3d done\nOK: sym done\n"}])
    kenv.fake("quarry")
    r = kenv.run("import", str(step_file(kenv)), "--mpn", "X", "--no-validate")
    assert r.returncode == 0, r.stderr
    rest, first = after_import(r.stdout, "X")
    assert first == 'OK: heartbeat X → "imported"'
    assert rest == ["  thumbnails: +chip3d +symbol", *[h.format(mpn="X") for h in HINTS]]
    assert 'OK: heartbeat X → "thumbnails ready"' in r.stdout
    assert kenv.calls("quarry") == []
    assert "running validation" not in r.stdout


def test_failed_validation_warns_and_thumbnails_still_run(kenv):
    r = kenv.run("import", str(step_file(kenv)), "--mpn", "X")
    assert r.returncode == 0, r.stderr
    rest, _ = after_import(r.stdout, "X")
    assert rest == [
        VALIDATION[1], "OK: validate X — running quarry …",
        "WARN: validate failed for X: running quarry extract: No such file or directory — re-run with "
        "`kestrel validate X`",
        "WARN: thumbnail render failed for X: running pictor once — install with `pictor install`",
        *[h.format(mpn="X") for h in HINTS]]
    lines = r.stdout.splitlines()
    i = lines.index(VALIDATION[1])
    assert lines[i - 1] == ""


def test_validation_outcome_is_printed_and_a_bad_verdict_does_not_fail_the_import(kenv):
    script_tool(kenv, "quarry", [quarry("unrecoverable", summary="unreadable scan")])
    r = kenv.run("import", str(step_file(kenv)), "--mpn", "V1")
    assert r.returncode == 0, r.stderr
    rest, _ = after_import(r.stdout, "V1")
    assert rest[:4] == [VALIDATION[1], "OK: validate V1 — running quarry …", "ERROR: V1 → QUARRY_UNRECOVERABLE",
                        "    unreadable scan"]

    script_tool(kenv, "arbiter", [arbiter("golden")])
    script_tool(kenv, "quarry", [quarry()])
    r = kenv.run("import", str(step_file(kenv)), "--mpn", "V1")
    assert "OK: V1 → GOLDEN (every source agrees)" in r.stdout.splitlines()


def test_empty_import_still_runs_the_follow_ups(kenv):
    notes = kenv.home / "notes.txt"
    notes.write_text("nothing")
    kenv.fake("pictor", [{"stdout": "OK: fp x\n"}])
    r = kenv.run("import", str(notes), "--mpn", "E1", "--no-validate")
    assert r.returncode == 0
    rest, _ = after_import(r.stdout, "E1")
    assert rest == ["  thumbnails: +footprint", *[h.format(mpn="E1") for h in HINTS]]


def test_an_mpn_that_is_not_utf8_runs_no_follow_up(kenv):
    kenv.fake("pictor", [{"stdout": "OK: fp x\n"}])
    r = subprocess.run([KESTREL, "import", str(step_file(kenv)), "--mpn", b"BAD\xff1", "--no-validate"],
                       capture_output=True, env=kenv.env(), cwd=kenv.root)
    assert r.returncode == 0, r.stderr
    assert len(r.stdout.splitlines()) == 2  # "imported into ..." and "  + ..."
    assert kenv.calls("pictor") == [] and kenv.calls("curl") == []
