#pragma once
// The pure steps of credential insertion, apart from the store, so they can be
// checked on their own.

#include <optional>
#include <string>
#include <vector>

#include "store/credentials.hpp"

namespace kestrel::bridge {

// The host of a URL as credential matching sees it: the text after the first
// `://` (or all of it), cut at the first `#`, `/` or `?`, then at the first
// `:`, lower-cased.
std::string url_host(const std::string& url);

// How well a stored `host` value matches `host`: a `*.suffix` pattern scores the
// suffix length when the host is the suffix or ends in `.suffix`; any other
// value matches only on (case-insensitive) equality and scores twice its
// length. Nothing when it does not match.
std::optional<size_t> credential_score(const std::string& pattern, const std::string& host);

// `url` with the best-scoring credential (earliest on a tie) inserted as
// `scheme://user:password@rest`, both percent-encoded; unchanged when nothing
// matches, the URL has no `://`, or its rest already holds an `@`.
std::string insert_credentials(const std::string& url, const std::vector<store::Credential>& credentials);

}  // namespace kestrel::bridge
