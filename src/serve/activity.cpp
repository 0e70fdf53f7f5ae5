/*
 * Keeps the last posted heartbeat in a mutex-guarded slot and serves it back. post_activity
 * validates the body before store replaces the slot. get_activity takes a copy through snapshot,
 * so the lock is already released when the body is reparsed and given its age members.
 */
#include "serve/activity.hpp"

#include <utility>

namespace kestrel::serve {

void ActivityStore::store(std::string body, long long received_at) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entry = Entry{std::move(body), received_at};
}

std::optional<ActivityStore::Entry> ActivityStore::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entry;
}

ActivityStore& activity_store() {
    static ActivityStore store;
    return store;
}

Reply post_activity(const Request& request, ActivityStore& store, long long now) {
    // Held to the nesting limit of every parse, so a record that the next GET
    // would refuse to read is never stored.
    if (!util::nesting_within(request.body) || !util::json::accept(request.body)) {
        return json_reply({{"error", "invalid json"}}, 400);
    }
    store.store(request.body, now);
    return json_reply({{"ok", true}});
}

Reply get_activity(const Request& /*request*/, const ActivityStore& store, long long now) {
    std::optional<ActivityStore::Entry> entry = store.snapshot();
    if (!entry) {
        return json_reply(util::json::object());
    }
    util::json value = util::parse_json(entry->body);
    if (!value.is_object()) {
        return Reply{200, "application/json", entry->body, {}};
    }
    // The age is clamped at zero, so a clock that stepped back never shows a negative age:
    // received at 100 and asked at 95 gives 0.
    long long age = now - entry->received_at;
    value["_age_seconds"] = age > 0 ? age : 0;
    value["_received_at"] = entry->received_at;
    return json_reply(value);
}

}  // namespace kestrel::serve
