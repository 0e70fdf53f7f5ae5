#pragma once
// Lenient access to members of parsed JSON documents: a member of the wrong
// type reads as absent. Internal to inventory/.

#include <optional>
#include <string>
#include <string_view>

#include "util/json_file.hpp"

namespace kestrel::inventory {

// A string member of an object, or nothing.
const std::string* string_at(const util::json& value, std::string_view key);

// An object member of an object, or nothing.
const util::json* object_at(const util::json& value, std::string_view key);

// The final component of a slash-separated path; nothing when there is none.
std::optional<std::string> final_component(std::string_view path);

}  // namespace kestrel::inventory
