#pragma once
// The session table: which browser page stands for which session id. One small
// JSON file under $XDG_STATE_HOME/kestrel/, read whole, changed only through
// the locked atomic read-modify-write of kestrel_util.

#include <map>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace velm {

struct SessionRecord {
    std::string profile;
    std::string target_id;
    std::string url;  // the last address the bridge opened or saw there
};

using SessionTable = std::map<std::string, SessionRecord>;

// The table as stored; empty when the file is missing or unreadable.
SessionTable read_sessions();

// Records or replaces one session.
kestrel::util::Status store_session(const std::string& session, const SessionRecord& record);

// Replaces several sessions at once (others are kept).
kestrel::util::Status store_sessions(const SessionTable& changed);

// Forgets the given sessions, or all sessions of `profile` when `profile` is set.
kestrel::util::Status forget_sessions(const std::vector<std::string>& sessions,
                                      const std::optional<std::string>& profile = std::nullopt);

}  // namespace velm
