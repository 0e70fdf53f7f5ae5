/*
 * Null-tolerant readers for parsed JSON: a non-object, a missing key and a member of the wrong
 * type all yield nullptr, so callers test a single pointer.
 */
#include "inventory/json_fields.hpp"

namespace kestrel::inventory {

using util::json;

const std::string* string_at(const json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) {
        return nullptr;
    }
    // The pointer refers into `value`, so it is valid only as long as that document lives.
    return it->get_ptr<const std::string*>();
}

const json* object_at(const json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto it = value.find(key);
    if (it == value.end() || !it->is_object()) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> final_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Trailing slashes are dropped first: "a/b/" gives "b", while "a/..", "/" and "" give nothing.
    if (last.empty() || last == "..") {
        return std::nullopt;
    }
    return std::string(last);
}

}  // namespace kestrel::inventory
