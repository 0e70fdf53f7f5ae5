#include "bridge/bridge.hpp"

#include "bridge_fake.hpp"
#include "store/credentials.hpp"
#include "test_support.hpp"

using namespace kestrel;
using kestrel::testing::FakeBridge;
using kestrel::testing::ScopedEnv;
using kestrel::testing::ScopedTempDir;
using util::json;
using util::ordered_json;

namespace {

ordered_json session_request(const std::string& session) {
    ordered_json request = ordered_json::object();
    request["sessionId"] = session;
    request["expr"] = "1";
    return request;
}

std::vector<std::string> operations(const FakeBridge& fake) {
    std::vector<std::string> out;
    for (const std::string& call : fake.calls()) {
        out.push_back(call.substr(0, call.find('\t')));
    }
    return out;
}

}  // namespace

TEST(BridgeCall, RecoversALostSessionOnceThroughARescan) {
    struct Case {
        const char* name;
        const char* session;       // sessionId of the request; nullptr for none
        const char* second_reply;  // reply of the retried call, if it happens
        const char* rescan_out;
        int rescan_exit;
        std::vector<std::string> ops;  // operations run, in order
        std::string output;
        std::string reply;
    };
    const Case cases[] = {
        {"live again: one retry, its reply returned",
         "kestrel",
         R"({"result":7})",
         R"({"liveSessions":["other",3,"kestrel"]})",
         0,
         {"browser_eval", "browser_rescan", "browser_eval"},
         "WARN: velm-desktop browser_eval returned session_not_found for session \"kestrel\"; running browser_rescan\n"
         "OK: rescan recovered session \"kestrel\" (live now: [\"other\", \"kestrel\"]); retrying browser_eval\n",
         R"({"result":7})"},
        {"retried call still lost: returned as is, no second rescan",
         "kestrel",
         R"({"errorCode":"session_not_found"})",
         R"({"liveSessions":["kestrel"]})",
         0,
         {"browser_eval", "browser_rescan", "browser_eval"},
         "WARN: velm-desktop browser_eval returned session_not_found for session \"kestrel\"; running browser_rescan\n"
         "OK: rescan recovered session \"kestrel\" (live now: [\"kestrel\"]); retrying browser_eval\n",
         R"({"errorCode":"session_not_found"})"},
        {"not live: original reply",
         "kestrel",
         nullptr,
         R"({"liveSessions":["other"]})",
         0,
         {"browser_eval", "browser_rescan"},
         "WARN: velm-desktop browser_eval returned session_not_found for session \"kestrel\"; running browser_rescan\n"
         "WARN: rescan did not recover \"kestrel\" (live: [\"other\"]); returning original error\n",
         R"({"errorCode":"session_not_found"})"},
        {"failing rescan reads as nothing live",
         "kestrel",
         nullptr,
         R"({"liveSessions":["kestrel"]})",
         1,
         {"browser_eval", "browser_rescan"},
         "WARN: velm-desktop browser_eval returned session_not_found for session \"kestrel\"; running browser_rescan\n"
         "WARN: rescan did not recover \"kestrel\" (live: []); returning original error\n",
         R"({"errorCode":"session_not_found"})"},
        {"no session id: empty quoted id, never retried",
         nullptr,
         nullptr,
         R"({"liveSessions":[""]})",
         0,
         {"browser_eval", "browser_rescan"},
         "WARN: velm-desktop browser_eval returned session_not_found for session \"\"; running browser_rescan\n"
         "WARN: rescan did not recover \"\" (live: [\"\"]); returning original error\n",
         R"({"errorCode":"session_not_found"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBridge fake;
        fake.answer("browser_eval", R"({"errorCode":"session_not_found"})", 0, "", 1);
        if (c.second_reply != nullptr) {
            fake.answer("browser_eval", c.second_reply, 0, "", 2);
        }
        fake.answer("browser_rescan", c.rescan_out, c.rescan_exit);
        ordered_json request =
            c.session != nullptr ? session_request(c.session) : ordered_json::object({{"expr", "1"}});
        ::testing::internal::CaptureStdout();
        util::Result<json> reply = bridge::bridge_call("browser_eval", request, true);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->dump(), c.reply);
        EXPECT_EQ(operations(fake), c.ops);
    }
}

TEST(BridgeCall, OnlyTheTwoExactCodesTriggerRecovery) {
    for (const char* code : {"Session_Not_Found", "session_not_found ", "session_disconnected2", "other"}) {
        FakeBridge fake;
        fake.answer("browser_eval", json{{"errorCode", code}}.dump());
        ::testing::internal::CaptureStdout();
        util::Result<json> reply = bridge::bridge_call("browser_eval", session_request("kestrel"), true);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << code;
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["errorCode"], code);
        EXPECT_EQ(operations(fake), std::vector<std::string>{"browser_eval"});
    }
    // session_disconnected is the other lost-session code; without the retry
    // flag nothing is recovered.
    FakeBridge fake;
    fake.answer("browser_eval", R"({"errorCode":"session_disconnected"})");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(bridge::bridge_call("browser_eval", session_request("kestrel"), false));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(operations(fake), std::vector<std::string>{"browser_eval"});
}

TEST(BridgeCall, ReportsEachWayTheBridgeCanFail) {
    struct Case {
        const char* name;
        const char* out;
        int exit_code;
        const char* err;
        std::string message;
        std::string first_cause;  // "" when only the start of it is known
    };
    const Case cases[] = {
        {"non-zero exit shows stderr, invalid bytes replaced", "{\"ok\":1}", 3, "no \xff desktop\n",
         "velm-desktop browser_eval failed: no \xEF\xBF\xBD desktop", ""},
        {"empty output", "", 0, "", "parsing velm-desktop browser_eval stdout", ""},
        {"not JSON", "ready.", 0, "", "parsing velm-desktop browser_eval stdout", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBridge fake;
        fake.answer("browser_eval", c.out, c.exit_code, c.err);
        util::Result<json> reply = bridge::bridge_call("browser_eval", session_request("kestrel"), true);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, c.message);
    }

    ScopedTempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    util::Result<json> reply = bridge::bridge_call("browser_eval", session_request("kestrel"), true);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "running velm-desktop browser_eval");
    // The start error is the one cause: the system's reason, nothing doubled.
    EXPECT_EQ(reply.error().causes, std::vector<std::string>{"No such file or directory"});
}

TEST(BridgeWrappers, SendCompactRequestsWithTheirKeysInOrder) {
    ScopedTempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    FakeBridge fake;
    fake.answer("browser_eval", R"({"result":{"b":[1,"x"]},"other":1})");
    fake.answer("pull_file", R"({"files":[{"path":"/lib/incoming/a b.pdf"}]})");
    fake.answer("desktop_watch_files", R"({"files":[]})");

    ASSERT_TRUE(bridge::bridge_open_window("kestrel", "kestrel", "https://ti.com/a?q=\"1\""));
    ASSERT_TRUE(bridge::bridge_open_tab("kestrel", "https://ti.com/b"));
    util::Result<json> result = bridge::bridge_eval("kestrel-scrape", "document.title + \"\\n\"");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dump(), R"({"b":[1,"x"]})");
    ASSERT_TRUE(bridge::bridge_watch_files("/home/u/Downloads", "*TPS*.pdf", 180000));
    util::Result<std::string> pulled = bridge::bridge_pull_file("/home/u/Downloads/a b.pdf", "/lib/incoming");
    ASSERT_TRUE(pulled);
    EXPECT_EQ(*pulled, "/lib/incoming/a b.pdf");

    const std::vector<std::string> expected = {
        "browser_open_window\t{\"sessionId\":\"kestrel\",\"profile\":\"kestrel\",\"url\":\"https://ti.com/"
        "a?q=\\\"1\\\"\"}",
        "browser_open_tab\t{\"sessionId\":\"kestrel\",\"url\":\"https://ti.com/b\"}",
        "browser_eval\t{\"sessionId\":\"kestrel-scrape\",\"expr\":\"document.title + \\\"\\\\n\\\"\"}",
        "desktop_watch_files\t{\"path\":\"/home/u/Downloads\",\"glob\":\"*TPS*.pdf\",\"timeoutMs\":180000}",
        "pull_file\t{\"filePaths\":[\"/home/u/Downloads/a b.pdf\"],\"saveTo\":\"/lib/incoming\"}",
    };
    EXPECT_EQ(fake.calls(), expected);
}

TEST(BridgeWrappers, EvalWithoutAResultMemberGivesTheWholeReply) {
    FakeBridge fake;
    for (const char* reply : {R"({"errorCode":"eval_failed"})", R"([1,2])", R"("text")", R"({"result":null})"}) {
        fake.answer("browser_eval", reply);
        util::Result<json> result = bridge::bridge_eval("kestrel-scrape", "1");
        ASSERT_TRUE(result);
        const json parsed = json::parse(reply);
        const bool has_result = parsed.is_object() && parsed.contains("result");
        EXPECT_EQ(*result, has_result ? parsed["result"] : parsed) << reply;
    }
}

TEST(BridgeWrappers, PullFileWithoutAPathFailsShowingTheReply) {
    FakeBridge fake;
    for (const char* reply : {R"({"files":[]})", R"({"files":[{"path":3}]})", R"({"files":["/x"]})", R"({})",
                              R"({"files":[{"name":"a"}]})"}) {
        fake.answer("pull_file", reply);
        util::Result<std::string> pulled = bridge::bridge_pull_file("/d/a.pdf", "/l");
        ASSERT_FALSE(pulled) << reply;
        EXPECT_EQ(pulled.error().message, std::string("pull_file returned no path: ") + reply);
    }
}

TEST(BridgeSessionAlive, SearchesTheListingThenAsksForARescan) {
    struct Case {
        const char* name;
        const char* listing;
        const char* rescan_out;  // nullptr: the rescan must not run
        int rescan_exit;
        bridge::SessionState state;
        std::string output;
    };
    const Case cases[] = {
        {"compact form in the listing", R"([{"sessionId":"kestrel-scrape"}])", nullptr, 0, bridge::SessionState::Open,
         ""},
        {"spaced form in the listing", R"(windows: {"sessionId": "kestrel-scrape", "x":1})", nullptr, 0,
         bridge::SessionState::Open, ""},
        {"a longer id is another session", R"([{"sessionId":"kestrel-scrape-2"}])", R"({"liveSessions":[]})", 0,
         bridge::SessionState::NotOpen, ""},
        {"rescan brings it back", "[]", R"({"liveSessions":["kestrel-scrape"]})", 0, bridge::SessionState::Open,
         "OK: browser_rescan recovered session \"kestrel-scrape\"\n"},
        {"rescan exits non-zero", "[]", R"({"liveSessions":["kestrel-scrape"]})", 1, bridge::SessionState::NotOpen, ""},
        {"rescan prints no JSON", "[]", "oops", 0, bridge::SessionState::Unknown, ""},
        {"rescan reply of another shape", "[]", R"(["kestrel-scrape"])", 0, bridge::SessionState::NotOpen, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBridge fake;
        fake.answer("browser_list_windows", c.listing);
        if (c.rescan_out != nullptr) {
            fake.answer("browser_rescan", c.rescan_out, c.rescan_exit);
        }
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(bridge::bridge_session_alive("kestrel-scrape"), c.state);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(operations(fake).size(), c.rescan_out == nullptr ? 1U : 2U);
    }

    ScopedTempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(bridge::bridge_session_alive("kestrel-scrape"), bridge::SessionState::Unknown);
}

TEST(BridgeConnected, NeedsAPositiveIntegerClientCount) {
    struct Case {
        const char* out;
        bool connected;
    };
    const Case cases[] = {
        {R"({"clients":2})", true},    {R"({"clients":0})", false},
        {R"({"clients":-1})", false},  {R"({"clients":1.5})", false},
        {R"({"clients":"3"})", false}, {R"({"other":1})", false},
        {R"([{"clients":1}])", false}, {"", false},
        {"connected", false},
    };
    for (const Case& c : cases) {
        FakeBridge fake;
        fake.answer("status", c.out, 1);  // the exit status is not consulted
        bridge::reset_connected_cache();
        EXPECT_EQ(bridge::bridge_connected(), c.connected) << c.out;
        EXPECT_EQ(fake.calls(), std::vector<std::string>{"status\t"});
    }
    bridge::reset_connected_cache();
}

TEST(BridgeConnected, AnswersFromItsCacheWithinFifteenSeconds) {
    FakeBridge fake;
    fake.answer("status", R"({"clients":1})");
    bridge::reset_connected_cache();
    EXPECT_TRUE(bridge::bridge_connected());
    fake.answer("status", R"({"clients":0})");
    EXPECT_TRUE(bridge::bridge_connected());
    EXPECT_EQ(fake.calls().size(), 1U);
    bridge::reset_connected_cache();
}

TEST(BridgeConnected, AMissingBridgeIsNotConnected) {
    ScopedTempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    bridge::reset_connected_cache();
    EXPECT_FALSE(bridge::bridge_connected());
    bridge::reset_connected_cache();
}

TEST(BridgeWrappers, OpenWindowAndTabCarryTheBestStoredCredential) {
    ScopedTempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ASSERT_TRUE(store::upsert_credential("*.ti.com", "wild", "w"));
    ASSERT_TRUE(store::upsert_credential("www.ti.com", "me@x.com", "p:ss/w d"));
    FakeBridge fake;
    ASSERT_TRUE(bridge::bridge_open_window("kestrel", "kestrel", "https://WWW.ti.com:443/login#top"));
    ASSERT_TRUE(bridge::bridge_open_tab("kestrel", "https://e2e.ti.com/"));
    ASSERT_TRUE(bridge::bridge_open_window("kestrel", "kestrel", "https://www.ti.com/?mail=a@b.c"));
    const std::vector<std::string> expected = {
        "browser_open_window\t{\"sessionId\":\"kestrel\",\"profile\":\"kestrel\","
        "\"url\":\"https://me%40x.com:p%3Ass%2Fw%20d@WWW.ti.com:443/login#top\"}",
        "browser_open_tab\t{\"sessionId\":\"kestrel\",\"url\":\"https://wild:w@e2e.ti.com/\"}",
        // An '@' after the scheme (here in the query) leaves the URL alone.
        "browser_open_window\t{\"sessionId\":\"kestrel\",\"profile\":\"kestrel\","
        "\"url\":\"https://www.ti.com/?mail=a@b.c\"}",
    };
    EXPECT_EQ(fake.calls(), expected);
}
