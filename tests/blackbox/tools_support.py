"""Scripted extractor, checker and refetch child for the validation tests: each
call of a fake writes the next result file of a list."""

import json

MPN = "V1"


def quarry(status="ok", datasheet="ds.pdf", hints=None, **extra):
    doc = {"schema_version": "1", "status": status, "exit_code": 0, "mpn": MPN, "datasheet_used": datasheet}
    if hints is not None:
        doc["hints"] = hints
    doc.update(extra)
    return doc


def arbiter(status="golden", hints=None, **extra):
    doc = {"schema_version": "1", "status": status, "exit_code": 0, "mpn": MPN}
    if hints is not None:
        doc["hints"] = hints
    doc.update(extra)
    return doc


def _text(result):
    return result if isinstance(result, str) else json.dumps(result)


def script_tool(kenv, prog, results, mpn=MPN, match=()):
    """Each call of `prog` writes the next of `results` (a dict, or raw text;
    None writes nothing) as the chip's result file; later calls repeat the last."""
    name = {"quarry": f"{mpn}-extraction.result.json", "arbiter": f"{mpn}-arbiter.result.json"}[prog]
    target = str(kenv.lib / mpn / name)
    rules = []
    for i, result in enumerate(results):
        rule = {"match": list(match)}
        if result is not None:
            rule["write_file"] = [target, _text(result)]
        if i < len(results) - 1:
            rule["once"] = True
        rules.append(rule)
    kenv.fake(prog, rules)


def tool_calls(kenv, prog):
    return [c["argv"] for c in kenv.calls(prog)]
