// Strict readers of the extractor's and the checker's result files.
//
// A `Fields` reader walks one JSON object and remembers the first problem it
// meets; every accessor then returns a harmless default, so a parser reads as
// a flat list of members and checks for a problem once at the end.

#include "validate/records.hpp"

#include <limits>

#include "validate/validate.hpp"

namespace kestrel::validate {

namespace {

// Keeps a reference to the object, so the object must outlive the reader; `m_where` prefixes each
// message, e.g. "hints[1]".
class Fields {
public:
    Fields(const json& object, std::string where) : m_object(object), m_where(std::move(where)) {}

    // A missing member (recorded by get) and a non-string member both yield the empty string,
    // leaving the problem to be checked later.
    std::string required_string(const char* key) {
        const json* v = get(key, true);
        if (v == nullptr) {
            return {};
        }
        if (!v->is_string()) {
            fail(key, "expected a string");
            return {};
        }
        return v->get<std::string>();
    }

    // Absent and null both read as nothing without a problem; only a present member of another
    // type is a problem.
    std::optional<std::string> optional_string(const char* key) {
        const json* v = get(key, false);
        if (v == nullptr || v->is_null()) {
            return std::nullopt;
        }
        if (!v->is_string()) {
            fail(key, "expected a string");
            return std::nullopt;
        }
        return v->get<std::string>();
    }

    std::int32_t required_i32(const char* key) {
        const json* v = get(key, true);
        if (v == nullptr) {
            return 0;
        }
        // The JSON library keeps unsigned and signed integers apart, so each is bounds-checked on
        // its own path: 2147483648 stored unsigned fails, -5 takes the signed branch, and a float
        // such as 1.0 fails both.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(v->get<std::uint64_t>());
        }
        if (v->is_number_integer() && !v->is_number_unsigned() &&
            v->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
            v->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(v->get<std::int64_t>());
        }
        fail(key, "expected a 32-bit signed integer");
        return 0;
    }

    // Only unsigned values above the signed 64-bit maximum, such as 2^63, fail among integers; any
    // signed value fits as stored.
    std::optional<std::int64_t> optional_i64(const char* key) {
        const json* v = get(key, false);
        if (v == nullptr || v->is_null()) {
            return std::nullopt;
        }
        if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
            return static_cast<std::int64_t>(v->get<std::uint64_t>());
        }
        if (v->is_number_integer() && !v->is_number_unsigned()) {
            return v->get<std::int64_t>();
        }
        fail(key, "expected an integer");
        return std::nullopt;
    }

    // Required member of any JSON type (null included).
    json required_any(const char* key) {
        // A missing member reads as JSON null but, unlike a present null, records a problem.
        const json* v = get(key, true);
        return v == nullptr ? json() : *v;
    }

    std::optional<json> optional_any(const char* key) {
        const json* v = get(key, false);
        if (v == nullptr || v->is_null()) {
            return std::nullopt;
        }
        return *v;
    }

    // A list member; absent or null reads as the empty list.
    const json* optional_list(const char* key) {
        // The pointer refers into the read object, so it stays valid only as long as that
        // document.
        const json* v = get(key, false);
        if (v == nullptr || v->is_null()) {
            return nullptr;
        }
        if (!v->is_array()) {
            fail(key, "expected a list");
            return nullptr;
        }
        return v;
    }

    // One non-string element discards the whole list: the result is empty and the problem names
    // the list's key.
    std::vector<std::string> string_list(const char* key) {
        std::vector<std::string> out;
        const json* list = optional_list(key);
        if (list == nullptr) {
            return out;
        }
        for (const json& item : *list) {
            if (!item.is_string()) {
                fail(key, "expected a list of strings");
                return {};
            }
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    // Elements are copied as they are; their types are not checked.
    std::vector<json> any_list(const char* key) {
        const json* list = optional_list(key);
        return list == nullptr ? std::vector<json>() : std::vector<json>(list->begin(), list->end());
    }

    const json* optional_object(const char* key) {
        const json* v = get(key, false);
        if (v == nullptr || v->is_null()) {
            return nullptr;
        }
        if (!v->is_object()) {
            fail(key, "expected an object");
            return nullptr;
        }
        return v;
    }

    // The first problem wins; later calls change nothing, so the order in which members are read
    // decides which problem is reported.
    void fail_whole(const std::string& message) {
        if (!m_problem) {
            m_problem = m_where.empty() ? message : m_where + ": " + message;
        }
    }

    // Takes over a problem found in a nested reader.
    void absorb(const std::optional<std::string>& problem) {
        // The same first-wins rule applies across readers: a nested problem is kept only when this
        // reader has none yet.
        if (problem && !m_problem) {
            m_problem = problem;
        }
    }

    const std::optional<std::string>& problem() const { return m_problem; }

private:
    // Looks a key up in the object; the value is not copied, and only a required lookup records a
    // missing member.
    const json* get(const char* key, bool required) {
        auto it = m_object.find(key);
        if (it == m_object.end()) {
            if (required) {
                fail_whole(std::string("missing member \"") + key + "\"");
            }
            return nullptr;
        }
        return &*it;
    }

    // Produces messages such as `member "format": expected a string`.
    void fail(const char* key, const char* what) { fail_whole(std::string("member \"") + key + "\": " + what); }

    const json& m_object;
    std::string m_where;
    std::optional<std::string> m_problem;
};

// Stands in for an element that is not an object, so a reader always has one.
const json& empty_object() {
    // A function-local static, built once and alive to program end, so a reader holding a
    // reference to it never dangles.
    static const json k_empty = json::object();
    return k_empty;
}

// element_where("hints", 2) gives "hints[2]".
std::string element_where(const char* list, size_t index) {
    return std::string(list) + "[" + std::to_string(index) + "]";
}

// Reads the `action` of a hint object; nothing (and a problem) when the hint
// is not an object or has no string action.
std::optional<std::string> hint_action(const json& item, Fields& hint) {
    // For a non-object item, parse_hints has already recorded the same message, so this call adds
    // nothing; it still ends the read as UnknownHint. Any earlier problem on this reader also
    // yields nothing.
    if (!item.is_object()) {
        hint.fail_whole("expected an object");
        return std::nullopt;
    }
    std::string action = hint.required_string("action");
    if (hint.problem()) {
        return std::nullopt;
    }
    return action;
}

// Known actions map to their structs; an unknown action reads as UnknownHint without a problem,
// while a known one reads its members and may record problems there.
QuarryHint parse_quarry_hint(const json& item, Fields& f) {
    std::optional<std::string> action = hint_action(item, f);
    if (!action) {
        return UnknownHint{};
    }
    if (*action == "try_alternate_pdf") {
        // Members of a braced initializer are evaluated left to right, so a problem with "reason"
        // is recorded before one with "candidates".
        return TryAlternatePdf{f.optional_string("reason"), f.string_list("candidates")};
    }
    if (*action == "update_upstream_metadata") {
        UpdateUpstreamMetadata h;
        h.file = f.required_string("file");
        h.key = f.required_string("key");
        h.extracted = f.required_any("extracted");
        h.current = f.optional_any("current");
        return h;
    }
    if (*action == "use_datasheet_extracted_footprint") {
        return UseDatasheetExtractedFootprint{f.optional_string("package")};
    }
    if (*action == "human_review") {
        return HumanReview{f.optional_string("reason"), f.optional_string("notes")};
    }
    return UnknownHint{};
}

ArbiterHint parse_arbiter_hint(const json& item, Fields& f) {
    std::optional<std::string> action = hint_action(item, f);
    if (!action) {
        return UnknownHint{};
    }
    if (*action == "refetch_library_source") {
        RefetchLibrarySource h;
        h.format = f.required_string("format");
        h.suspect = f.optional_string("suspect");
        h.notes = f.optional_string("notes");
        h.suggested_sources = f.string_list("suggested_sources");
        h.expected_resolution = f.optional_string("expected_resolution");
        return h;
    }
    if (*action == "ul_symbol_has_stub_names") {
        UlSymbolHasStubNames h;
        h.source = f.required_string("source");
        h.pin_count = f.optional_i64("pin_count");
        h.suggestion = f.optional_string("suggestion");
        h.kestrel_action = f.optional_string("kestrel_action");
        return h;
    }
    if (*action == "rerun_quarry_with_stronger_model") {
        return RerunQuarryWithStrongerModel{f.optional_string("reason"), f.optional_string("suspect_field"),
                                            f.optional_string("suggested_model")};
    }
    if (*action == "accept_with_caveats") {
        return AcceptWithCaveats{f.string_list("caveats")};
    }
    if (*action == "human_review") {
        return HumanReview{f.optional_string("reason"), f.optional_string("notes")};
    }
    if (*action == "source_parse_failed") {
        return SourceParseFailed{f.required_string("format"), f.optional_string("path"), f.optional_string("error")};
    }
    return UnknownHint{};
}

template <typename Hint, typename Parse>
std::vector<Hint> parse_hints(Fields& top, Parse parse) {
    std::vector<Hint> out;
    const json* list = top.optional_list("hints");
    if (list == nullptr) {
        return out;
    }
    for (size_t i = 0; i < list->size(); ++i) {
        // A non-object element is read against the empty object so every accessor keeps working,
        // and its own problem is recorded first so it is the one reported.
        const json& item = (*list)[i].is_object() ? (*list)[i] : empty_object();
        Fields f(item, element_where("hints", i));
        if (!(*list)[i].is_object()) {
            f.fail_whole("expected an object");
        }
        out.push_back(parse((*list)[i], f));
        // Every hint is still parsed after a problem; the caller discards the whole record, so
        // only the first problem matters.
        top.absorb(f.problem());
    }
    return out;
}

// A file read whole, then parsed as JSON and as a record; the two contexts
// say which of the two steps failed.
template <typename Record, typename Parse>
util::Result<Record> read_record(const fs::path& path, const std::string& parse_context, Parse parse) {
    // A read failure is passed on unchanged, keeping its own context rather than the parse
    // context.
    util::Result<std::string> text = util::read_text(path);  // context "reading {path}"
    if (!text) {
        return std::move(text).error();
    }
    json doc = util::parse_json(*text);
    if (doc.is_discarded()) {
        // A discarded document means the text did not parse; empty text gets its own message.
        return util::Error(text->empty() ? "the file is empty" : "not valid JSON").context(parse_context);
    }
    // Record problems get the parse context, e.g. "parsing ...: missing member \"status\"".
    util::Result<Record> record = parse(doc);
    if (!record) {
        return std::move(record).error().context(parse_context);
    }
    return record;
}

}  // namespace

util::Result<QuarryResult> parse_quarry_result(const json& doc) {
    if (!doc.is_object()) {
        return util::Error("expected a JSON object");
    }
    // An empty location leaves top-level messages unprefixed.
    Fields f(doc, "");
    QuarryResult r;
    r.schema_version = f.required_string("schema_version");
    r.status = f.required_string("status");
    r.exit_code = f.required_i32("exit_code");
    r.mpn = f.required_string("mpn");
    r.manufacturer = f.optional_string("manufacturer");
    r.datasheet_used = f.required_string("datasheet_used");
    r.datasheet_sha256 = f.optional_string("datasheet_sha256");
    r.summary = f.optional_string("summary");
    r.review_required = f.any_list("review_required");
    // Hints are read after the scalar members, so a problem among those members outranks any
    // problem in a hint.
    r.hints = parse_hints<QuarryHint>(f, parse_quarry_hint);
    if (const json* outputs = f.optional_object("outputs")) {
        // A nested reader so its messages carry the "outputs" prefix; its problem is merged after
        // all three members are read.
        Fields o(*outputs, "outputs");
        r.outputs = QuarryOutputs{o.optional_string("symbol_json"), o.optional_string("footprint_json"),
                                  o.optional_string("provenance_json")};
        f.absorb(o.problem());
    }
    if (f.problem()) {
        return util::Error(*f.problem());
    }
    return r;
}

util::Result<ArbiterResult> parse_arbiter_result(const json& doc) {
    if (!doc.is_object()) {
        return util::Error("expected a JSON object");
    }
    Fields f(doc, "");
    ArbiterResult r;
    r.schema_version = f.required_string("schema_version");
    r.status = f.required_string("status");
    r.exit_code = f.required_i32("exit_code");
    r.mpn = f.required_string("mpn");
    r.summary = f.optional_string("summary");
    r.sources_compared = f.string_list("sources_compared");
    r.sources_missing = f.string_list("sources_missing");
    r.axes = f.any_list("axes");
    r.hints = parse_hints<ArbiterHint>(f, parse_arbiter_hint);
    if (const json* variants = f.optional_list("variants")) {
        for (size_t i = 0; i < variants->size(); ++i) {
            const json& item = (*variants)[i];
            // Each variant must be an object with a string `kind`; a non-object element is read as
            // empty and reported as "variants[i]: expected an object".
            Fields v(item.is_object() ? item : empty_object(), element_where("variants", i));
            if (!item.is_object()) {
                v.fail_whole("expected an object");
            }
            ArbiterVariant variant;
            variant.kind = v.required_string("kind");
            // The whole object is kept, `kind` included, so variant_json can write it back
            // unchanged.
            variant.members = item.is_object() ? item : json::object();
            f.absorb(v.problem());
            r.variants.push_back(std::move(variant));
        }
    }
    if (f.problem()) {
        return util::Error(*f.problem());
    }
    return r;
}

fs::path quarry_result_path(const fs::path& chip_dir, const std::string& mpn) {
    // For chip folder lib/ABC and MPN ABC this gives lib/ABC/ABC-extraction.result.json.
    return chip_dir / (mpn + "-extraction.result.json");
}

fs::path arbiter_result_path(const fs::path& chip_dir, const std::string& mpn) {
    return chip_dir / (mpn + "-arbiter.result.json");
}

util::Result<QuarryResult> read_quarry_result(const fs::path& chip_dir) {
    // The MPN is the folder's last component as chip_dir_name reads it, and it names the result
    // file.
    std::optional<std::string> mpn = chip_dir_name(chip_dir);
    if (!mpn) {
        return util::Error("bad chip dir");
    }
    fs::path path = quarry_result_path(chip_dir, *mpn);
    return read_record<QuarryResult>(path, "parsing quarry result.json: " + path.string(), parse_quarry_result);
}

util::Result<ArbiterResult> read_arbiter_result(const fs::path& chip_dir) {
    std::optional<std::string> mpn = chip_dir_name(chip_dir);
    if (!mpn) {
        return util::Error("bad chip dir");
    }
    fs::path path = arbiter_result_path(chip_dir, *mpn);
    // Unlike the extractor's path, this context carries only the path.
    return read_record<ArbiterResult>(path, "parsing " + path.string(), parse_arbiter_result);
}

json variant_json(const ArbiterVariant& variant) {
    // A non-object `members` falls back to an empty object; `kind` is written last so the struct's
    // field wins over any stored one, and the JSON object keeps keys in name order.
    json out = variant.members.is_object() ? variant.members : json::object();
    out["kind"] = variant.kind;
    return out;
}

}  // namespace kestrel::validate
