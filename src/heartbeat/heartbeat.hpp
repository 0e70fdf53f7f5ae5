#pragma once
// Heartbeats: the one-line progress reports ("working on MPN, at stage S") that
// the agent and several commands send. One report is recorded under /tmp,
// posted to the dashboard server, shown on the dashboard window, and may add a
// ledger entry or warn about skipped phases.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"
#include "util/json_file.hpp"

namespace kestrel::heartbeat {

// Where the last heartbeat is recorded (fixed, not under TMPDIR).
inline constexpr const char* k_last_heartbeat_path = "/tmp/kestrel-last-heartbeat.json";

// One progress report: the same three fields in the file and in the POST body.
struct Heartbeat {
    std::string mpn;    // verbatim
    std::string stage;  // verbatim, free text
    long long ts = 0;   // send time in whole Unix seconds
};

// The record as compact JSON with the keys mpn, stage, ts in that order.
// Fails only when the record cannot be serialised.
util::Result<std::string> heartbeat_json(const Heartbeat& hb);

// Where the effects of one heartbeat go. The command line posts the record to
// the dashboard over HTTP, scrolls the dashboard window and prints its lines
// for the agent (command_line_sinks); the dashboard server records the report
// in its own activity slot, shows no card and prints nothing, so it never
// calls itself.
struct HeartbeatSinks {
    // Hands the record (compact JSON) to the dashboard; returns whether it
    // arrived. Empty: never delivered.
    std::function<bool(const std::string& record)> deliver;
    // The warning printed when the record did not arrive.
    std::string undelivered_note;
    // Brings the chip's card into view on the dashboard window. Empty: skipped.
    std::function<void(const std::string& mpn)> show_card;
    // Takes each line for the agent as (tag, text), tag "" for a plain line
    // ("OK", "WARN", "HINT" otherwise). Empty: the lines are dropped and the
    // reminder of incomplete cards, which only prints, is not computed.
    std::function<void(std::string_view tag, std::string_view text)> say;
    // How long a write into the chip's folder waits for its lock (for ever
    // when empty); a write that cannot wait is skipped.
    util::LockWait lock_wait;
};

// Posts to 127.0.0.1 on the dashboard port with curl, scrolls the card through
// the desktop bridge and prints through the tagged-line printers.
HeartbeatSinks command_line_sinks();

// Sends one heartbeat: records it under /tmp, creates a stub info.json for a new
// chip, delivers it to the dashboard, shows the chip's card, reminds of
// incomplete cards, records a ledger entry and warns about skipped phases,
// telling `sinks.say` the lines of each step. Fails only when the record cannot
// be serialised; every other problem is a warning line or silence.
util::Status post_heartbeat(const std::string& mpn, const std::string& stage, const HeartbeatSinks& sinks);

// post_heartbeat with the command line's sinks.
util::Status post_heartbeat(const std::string& mpn, const std::string& stage);

// The last recorded heartbeat; nothing when the file is missing, unreadable or
// not a valid record.
std::optional<Heartbeat> read_last_heartbeat();

// Seconds since the record's ts; 0 when the clock fails or ts lies in the future.
long long heartbeat_age(const Heartbeat& hb);
long long heartbeat_age(const Heartbeat& hb, long long now);

// The workflow phase (0 queued .. 6 imported) a stage label names, by the first
// matching keyword row; nothing when no keyword matches.
std::optional<int> stage_phase(std::string_view stage);

// The name of a phase number ("queued" .. "imported"; "?" beyond the table).
std::string_view phase_name(std::uint64_t phase);

// The ledger entry a stage label describes: (source slug, outcome); nothing when
// it names no source or describes an attempt still under way.
std::optional<std::pair<std::string, std::string>> stage_chain_entry(std::string_view stage);

// `/tmp/kestrel-stage-<mpn>.json`, or nothing when the MPN holds a '/' or a
// NUL byte and so cannot name a file there.
std::optional<std::string> stage_file_path(const std::string& mpn);

// Reads a heartbeat record file; nothing when it is missing, unreadable or not
// a valid record (an object with string mpn and stage and a non-negative
// integer ts).
std::optional<Heartbeat> read_heartbeat_file(const std::string& path);

}  // namespace kestrel::heartbeat
