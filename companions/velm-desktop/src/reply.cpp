/*
 * Builds command replies and reads typed fields out of a JSON request. success() carries the given
 * body. failure() sets exit 1 and a body holding ok false, the message and an optional errorCode.
 * bad_request() sets exit 2 and only the error text. The Fields readers record each problem
 * through fail() and return an empty or zero value, so a run of reads leaves the first problem
 * recorded.
 */
#include "ops.hpp"

namespace velm {

Reply success(json body) {
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

Reply failure(const std::string& message, const std::string& code) {
    Reply reply;
    reply.exit = 1;
    reply.body = {{"ok", false}, {"error", message}};
    // An empty code leaves errorCode out of the body altogether.
    if (!code.empty()) {
        reply.body["errorCode"] = code;
    }
    reply.error = message;
    return reply;
}

Reply bad_request(const std::string& message) {
    Reply reply;
    reply.exit = 2;
    reply.error = message;
    return reply;
}

void Fields::fail(const std::string& message) {
    // Only the first message is kept; later failures do not overwrite it.
    if (m_problem.empty()) {
        m_problem = message;
    }
}

std::string Fields::text(const char* key) {
    auto it = m_request.find(key);
    if (it == m_request.end()) {
        fail(std::string("missing key \"") + key + "\"");
        return {};
    }
    // Non-strings and the empty string both fail, and the caller gets an empty string.
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
        fail(std::string("\"") + key + "\" must be a non-empty string");
        return {};
    }
    return it->get<std::string>();
}

std::optional<std::string> Fields::optional_text(const char* key) {
    auto it = m_request.find(key);
    if (it == m_request.end()) {
        return std::nullopt;
    }
    // Unlike text(), an empty string passes here; only a present value that is not a string fails.
    if (!it->is_string()) {
        fail(std::string("\"") + key + "\" must be a string");
        return std::nullopt;
    }
    return it->get<std::string>();
}

long long Fields::milliseconds(const char* key, std::optional<long long> fallback) {
    auto it = m_request.find(key);
    if (it == m_request.end()) {
        // Without a fallback the key is required. With one, the fallback is returned as given and
        // is not clamped.
        if (!fallback) {
            fail(std::string("missing key \"") + key + "\"");
            return 0;
        }
        return *fallback;
    }
    // nlohmann's parser stores a non-negative integer literal as unsigned, so parsed input lands
    // here; 100000000 becomes 86400000.
    if (it->is_number_unsigned()) {
        std::uint64_t v = it->get<std::uint64_t>();
        // A day is more than any caller means; larger values are clamped.
        return static_cast<long long>(std::min<std::uint64_t>(v, 86'400'000));
    }
    // Negative integers and floating-point numbers fail and yield 0.
    if (it->is_number_integer() && it->get<long long>() >= 0) {
        return it->get<long long>();
    }
    fail(std::string("\"") + key + "\" must be a non-negative integer (milliseconds)");
    return 0;
}

std::vector<std::string> Fields::texts(const char* key) {
    std::vector<std::string> out;
    auto it = m_request.find(key);
    if (it == m_request.end()) {
        fail(std::string("missing key \"") + key + "\"");
        return out;
    }
    if (!it->is_array() || it->empty()) {
        fail(std::string("\"") + key + "\" must be a non-empty array of strings");
        return out;
    }
    for (const json& item : *it) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
            fail(std::string("\"") + key + "\" must hold only non-empty strings");
            // One bad item discards the entries gathered so far.
            return {};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace velm
