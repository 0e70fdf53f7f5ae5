/*
 * Keeps the session table in one JSON file in the bridge state folder, mapping each session id to
 * a profile, a page target and an address. Reads parse the whole file. Every write goes through
 * change(), which makes the folder and lets update_json hand over the current content. change()
 * then applies an edit to the parsed table and returns the rebuilt table as the new content, so
 * entries that parse() rejects are absent from what it returns.
 */
#include "state.hpp"

#include <vector>

#include "paths.hpp"
#include "util/json_file.hpp"

namespace velm {

namespace util = kestrel::util;

namespace {

fs::path state_file() {
    return bridge_state_dir() / "velm-desktop-sessions.json";
}

// Any shape it does not expect gives an empty table rather than an error.
SessionTable parse(const util::JsonRead& read) {
    SessionTable table;
    if (!read.is_object()) {
        return table;
    }
    auto sessions = read.value.find("sessions");
    if (sessions == read.value.end() || !sessions->is_object()) {
        return table;
    }
    for (auto it = sessions->begin(); it != sessions->end(); ++it) {
        const util::json& v = it.value();
        if (!v.is_object()) {
            continue;
        }
        SessionRecord record;
        // A missing profile defaults to "kestrel". A record is kept only when its targetId is
        // non-empty and its profile passes safe_component.
        record.profile = v.value("profile", std::string("kestrel"));
        record.target_id = v.value("targetId", std::string());
        record.url = v.value("url", std::string());
        if (!record.target_id.empty() && safe_component(record.profile)) {
            table[it.key()] = record;
        }
    }
    return table;
}

// Writes all three fields of each record, in the key order of the std::map.
util::json to_json(const SessionTable& table) {
    util::json sessions = util::json::object();
    for (const auto& [id, record] : table) {
        sessions[id] = {{"profile", record.profile}, {"targetId", record.target_id}, {"url", record.url}};
    }
    return {{"sessions", sessions}};
}

util::Status change(const std::function<void(SessionTable&)>& edit) {
    std::error_code ec;
    // The folder is made before the update, and a failure here returns before any read.
    fs::create_directories(bridge_state_dir(), ec);
    if (ec) {
        return util::Error("creating " + bridge_state_dir().string() + ": " + ec.message());
    }
    return util::update_json(state_file(),
                             [&](const util::JsonRead& current) -> util::Result<std::optional<util::json>> {
                                 // The edit always sees a freshly parsed table, never a cached
                                 // one.
                                 SessionTable table = parse(current);
                                 edit(table);
                                 return std::optional<util::json>(to_json(table));
                             });
}

}  // namespace

SessionTable read_sessions() {
    return parse(util::read_json(state_file()));
}

util::Status store_session(const std::string& session, const SessionRecord& record) {
    return change([&](SessionTable& table) { table[session] = record; });
}

util::Status store_sessions(const SessionTable& changed) {
    return change([&](SessionTable& table) {
        for (const auto& [id, record] : changed) {
            table[id] = record;
        }
    });
}

util::Status forget_sessions(const std::vector<std::string>& sessions, const std::optional<std::string>& profile) {
    return change([&](SessionTable& table) {
        for (const std::string& id : sessions) {
            table.erase(id);
        }
        if (profile) {
            // Ids are removed first, then every remaining record of the profile. erase returns the
            // next iterator, so the walk stays valid. For example, ids {"a"} with profile "p"
            // removes "a" and every "p" session.
            for (auto it = table.begin(); it != table.end();) {
                it = it->second.profile == *profile ? table.erase(it) : std::next(it);
            }
        }
    });
}

}  // namespace velm
