"""Concurrent rewrites of one chip's info.json: validation marking the
preferred symbol while heartbeats and re-fetches append to the ledger. Every
rewrite is a locked read-modify-write, so nothing any of them wrote is lost."""

import json
import subprocess

from conftest import KESTREL
from tools_support import MPN, arbiter, quarry, script_tool

SOURCES = ["snapmagic", "mouser", "digikey", "arrow", "lcsc"]
WORDS = {"blocked": "blocked", "404": "404", "empty": "empty", "imported": "OK"}


def test_no_ledger_entry_or_foreign_key_is_lost(kenv):
    kenv.chip(MPN, info={"mpn": MPN, "agent_note": {"keep": True}})
    script_tool(kenv, "quarry", [quarry()])
    script_tool(kenv, "arbiter", [arbiter("golden", hints=[{"action": "ul_symbol_has_stub_names", "source": "ul"}])])
    commands = [["heartbeat", MPN, f"{src} {word}"] for src in SOURCES for word in WORDS]
    commands += [["validate", MPN] for _ in range(6)]
    commands += [["refetch", MPN, "--format", "step", "--source", src, "--url-only"] for src in ("mouser", "arrow")]
    procs = [subprocess.Popen([KESTREL, *c], env=kenv.env(), cwd=kenv.root, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE) for c in commands]
    for p, c in zip(procs, commands):
        assert p.wait(timeout=120) == 0, (c, p.stderr.read())
        p.stderr.close()
    info = json.loads((kenv.lib / MPN / "info.json").read_text())
    entries = {(e["source"], e["outcome"]) for e in info["fetched_via_chain"]}
    expected = {(src, outcome) for src in SOURCES for outcome in WORDS.values()}
    expected |= {("mouser", "refetch_url_resolved"), ("arrow", "refetch_url_resolved")}
    assert entries == expected
    assert len(info["fetched_via_chain"]) == len(expected)
    assert info["agent_note"] == {"keep": True} and info["symbol_source"] == "quarry-preferred"
