"""The bridge layer seen through `kestrel login`: its failures, the recovery
of a lost browser session and the insertion of stored credentials."""

import pytest

from bridge_helpers import bridge_calls, compact

TI = "https://www.ti.com/securemyprofile/login"
HINTS = ['HINT: after sign-in, heartbeat: `kestrel heartbeat <MPN> "logged in to <source>"`',
         "HINT: verify rails: `kestrel selfcheck`"]
OPEN = ["browser_open_window", compact({"sessionId": "kestrel", "profile": "kestrel", "url": TI})]
RESCAN = ["browser_rescan", "{}"]


def test_lost_session_is_rescanned_and_retried_once(kenv):
    kenv.fake("velm-desktop", [
        {"match": ["browser_open_window"], "once": True, "stdout": '{"errorCode":"session_not_found"}'},
        {"match": ["browser_rescan"], "stdout": '{"liveSessions":["kestrel-scrape","kestrel"]}'},
        {"match": ["browser_open_window"], "stdout": '{"ok":true}'},
    ])
    r = kenv.run("login", "ti")
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        f"opening {TI} for login — cookies will persist in profile 'kestrel'",
        'WARN: velm-desktop browser_open_window returned session_not_found for session "kestrel"; '
        "running browser_rescan",
        'OK: rescan recovered session "kestrel" (live now: ["kestrel-scrape", "kestrel"]); '
        "retrying browser_open_window",
    ] + HINTS
    assert bridge_calls(kenv) == [OPEN, RESCAN, OPEN]


def test_session_lost_again_after_the_retry_is_returned_not_rescanned(kenv):
    kenv.fake("velm-desktop", [
        {"match": ["browser_open_window"], "stdout": '{"errorCode":"session_disconnected"}'},
        {"match": ["browser_rescan"], "stdout": '{"liveSessions":["kestrel"]}'},
    ])
    r = kenv.run("login", "ti")
    assert r.returncode == 0
    assert bridge_calls(kenv) == [OPEN, RESCAN, OPEN]


@pytest.mark.parametrize("rescan", [
    {"stdout": '{"liveSessions":["other",1]}'},
    {"stdout": '{"liveSessions":["kestrel"]}', "exit": 1},
    {"stdout": "not json"},
    {"stdout": '["kestrel"]'},
])
def test_unrecovered_session_keeps_the_original_reply(kenv, rescan):
    kenv.fake("velm-desktop", [
        {"match": ["browser_open_window"], "stdout": '{"errorCode":"session_not_found"}'},
        dict(rescan, match=["browser_rescan"]),
    ])
    r = kenv.run("login", "ti")
    assert r.returncode == 0
    live = '["other"]' if "other" in rescan["stdout"] else "[]"
    assert r.stdout.splitlines()[2] == (
        f'WARN: rescan did not recover "kestrel" (live: {live}); returning original error')
    assert bridge_calls(kenv) == [OPEN, RESCAN]


@pytest.mark.parametrize("rule,stderr_start", [
    ({"exit": 5, "stderr": "velm: desktop offline\n", "stdout": "{}"},
     "Error: velm-desktop browser_open_window failed: velm: desktop offline\n"),
    ({"stdout": ""}, "Error: parsing velm-desktop browser_open_window stdout\n"),
    ({"stdout": "opened!"}, "Error: parsing velm-desktop browser_open_window stdout\n"),
])
def test_bridge_failures_end_the_command(kenv, rule, stderr_start):
    kenv.fake("velm-desktop", [rule])
    r = kenv.run("login", "ti")
    assert r.returncode == 1
    assert r.stderr.startswith(stderr_start), r.stderr
    assert bridge_calls(kenv) == [OPEN]


def test_missing_bridge_is_a_start_error(kenv):
    (kenv.bin / "velm-desktop").unlink()
    r = kenv.run("login", "ti")
    assert r.returncode == 1
    assert r.stderr == ("Error: running velm-desktop browser_open_window\n\nCaused by:\n"
                        "    No such file or directory\n"), r.stderr


def test_reply_of_another_shape_is_accepted_by_open_window(kenv):
    kenv.fake("velm-desktop", [{"stdout": "[1,2]"}])
    assert kenv.run("login", "ti").returncode == 0


def test_stored_credentials_go_into_opened_urls_exact_host_first(kenv):
    for host, user, password in [("*.ti.com", "wild", "w"), ("www.ti.com", "me@corp", "p w:/"),
                                 ("*.google.com", "g", "1"), ("google", "slug", "2")]:
        assert kenv.run("creds", "save", host, user, password).returncode == 0
    kenv.fake("velm-desktop", [{"stdout": "{}"}])
    assert kenv.run("login", "ti").returncode == 0
    assert kenv.run("login", "google").returncode == 0
    assert kenv.run("login", "st").returncode == 0
    urls = [c[1] for c in bridge_calls(kenv)]
    assert urls == [
        compact({"sessionId": "kestrel", "profile": "kestrel",
                 "url": "https://me%40corp:p%20w%3A%2F@www.ti.com/securemyprofile/login"}),
        compact({"sessionId": "kestrel", "profile": "kestrel", "url": "https://g:1@accounts.google.com/signin"}),
        compact({"sessionId": "kestrel", "profile": "kestrel", "url": "https://my.st.com/cas/login"}),
    ]
    # The page line shows the catalog address, never the password.
    r = kenv.run("login", "ti")
    assert "p%20w" not in r.stdout and "me%40corp" not in r.stdout
