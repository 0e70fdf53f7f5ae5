/*
 * Renders the library listing as JSON text by hand, writing members in a fixed order instead of
 * building a json value first. append_string follows the JSON library's escaping. ObjectWriter
 * emits one object, handling commas and choosing a writer by each member's type as
 * visit_row_members walks a row. library_json assembles a whole summary in memory. library_body
 * streams instead: LibraryRows renders each row through append_row_json, and LibraryBody joins the
 * rendered rows into pieces of about 64 KiB while it sums the totals that close the document.
 */
#include "serve/library_json.hpp"

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "util/json_file.hpp"
#include "util/text.hpp"

namespace kestrel::serve {

namespace {

// A JSON string literal escaped the way the JSON library writes it: the two
// mandatory escapes, the short forms of \b \f \n \r \t, "\u00xx" for other
// control bytes, and every other byte as it stands. Text that is not valid
// UTF-8 is left to the library, which replaces the bad bytes.
void append_string(std::string& out, std::string_view text) {
    if (!util::valid_utf8(text)) {
        out += util::dump_json(util::json(std::string(text)), -1);
        return;
    }
    out += '"';
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes 0x80 and above pass unchanged, so valid multi-byte UTF-8 is copied as is; only
        // control bytes, the quote and the backslash interrupt the run.
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // Copies the pending run first: for a"b, "a" is copied, then \" replaces the quote and the
        // run restarts after it.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            }
        }
    }
    // Copies whatever follows the last escaped byte, or the whole text when nothing was escaped.
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

// Writes one object's members in call order, commas included.
class ObjectWriter {
public:
    // The constructor writes '{' and the destructor '}', so an object closes when its writer
    // leaves scope; a nested writer must be destroyed before its parent writes again.
    explicit ObjectWriter(std::string& out) : m_out(out) { m_out += '{'; }
    ~ObjectWriter() { m_out += '}'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    void string(std::string_view key, std::string_view value) {
        name(key);
        append_string(m_out, value);
    }
    void boolean(std::string_view key, bool value) {
        name(key);
        m_out += value ? "true" : "false";
    }
    void number(std::string_view key, std::uint64_t value) {
        name(key);
        m_out += std::to_string(value);
    }
    void optional(std::string_view key, const std::optional<std::string>& value) {
        name(key);
        if (value) {
            append_string(m_out, *value);
        } else {
            m_out += "null";
        }
    }
    void strings(std::string_view key, const std::vector<std::string>& values) {
        name(key);
        m_out += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) {
                m_out += ',';
            }
            append_string(m_out, values[i]);
        }
        m_out += ']';
    }
    void document(std::string_view key, const util::json& value) {
        name(key);
        m_out += util::dump_json(value, -1);
    }
    void sources(std::string_view key, const std::vector<inventory::SourceEntry>& entries) {
        name(key);
        m_out += '[';
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) {
                m_out += ',';
            }
            // Declared inside the loop body, so each entry's closing brace is written before the
            // next comma.
            ObjectWriter entry(m_out);
            entry.string("method", entries[i].method);
            entry.string("label", entries[i].label);
            entry.boolean("current", entries[i].current);
            entry.boolean("thumb", entries[i].thumb);
        }
        m_out += ']';
    }

    // One member, written by the type of the row's field.
    void member(std::string_view key, const std::string& value) { string(key, value); }
    void member(std::string_view key, bool value) { boolean(key, value); }
    void member(std::string_view key, std::uint64_t value) { number(key, value); }
    void member(std::string_view key, const std::optional<std::string>& value) { optional(key, value); }
    void member(std::string_view key, const std::vector<std::string>& value) { strings(key, value); }
    void member(std::string_view key, const util::json& value) { document(key, value); }
    void member(std::string_view key, const std::vector<inventory::SourceEntry>& value) { sources(key, value); }

private:
    // Writes a comma before every member except the first; keys are not escaped.
    void name(std::string_view key) {
        if (!m_first) {
            m_out += ',';
        }
        m_first = false;
        m_out += '"';
        m_out += key;  // member names are plain ASCII
        m_out += "\":";
    }

    std::string& m_out;
    bool m_first = true;
};

}  // namespace

void append_row_json(std::string& out, const inventory::ChipRow& row) {
    ObjectWriter w(out);
    // visit_row_members decides which members appear and in what order; each value's type picks a
    // member overload at compile time, so a field type that no overload accepts fails to compile.
    inventory::visit_row_members(row, [&w](const char* key, const auto& value) { w.member(key, value); });
}

std::string library_json(const inventory::LibrarySummary& summary) {
    std::string out;
    // Roughly 3 KiB per row, an estimate that only presizes the buffer.
    out.reserve(summary.chips.size() * 3072);
    out += "{\"chips\":[";
    for (size_t i = 0; i < summary.chips.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_row_json(out, summary.chips[i]);
    }
    out += "],\"total_size\":" + std::to_string(summary.total_size);
    out += ",\"fully_count\":" + std::to_string(summary.fully_count);
    out += ",\"stub_count\":" + std::to_string(summary.stub_count);
    out += '}';
    return out;
}

namespace {

// The library's text piece by piece, rows rendered on the scan's pool.
class LibraryBody : public BodySource {
public:
    explicit LibraryBody(std::unique_ptr<inventory::LibraryRows> rows) : m_rows(std::move(rows)) {}

    Step next(std::string& out) override {
        // Target piece size; the check runs before each row is appended, so a piece can overshoot
        // by up to one row.
        constexpr std::size_t k_piece = 64 * 1024;
        // The opening text is written on the first call only, even when the rows then fail at
        // once.
        if (!m_started) {
            m_started = true;
            out += "{\"chips\":[";
        }
        const std::size_t start = out.size();
        while (out.size() - start < k_piece) {
            util::Result<std::optional<inventory::ScannedRow>> item = m_rows->next();
            // A scan error in mid-stream fails the body; per BodySource, the server then stops and
            // closes the connection.
            if (!item) {
                return Step::Failed;
            }
            // An empty optional ends the rows; the totals are written only now, because they are
            // sums over every row.
            if (!*item) {
                out += "],\"total_size\":" + std::to_string(m_total_size);
                out += ",\"fully_count\":" + std::to_string(m_fully_count);
                out += ",\"stub_count\":" + std::to_string(m_stub_count);
                out += '}';
                return Step::Done;
            }
            const inventory::ScannedRow& scanned = **item;
            // The post-increment puts a comma before every row except the first.
            if (m_count++ > 0) {
                out += ',';
            }
            out += scanned.text;
            m_total_size += scanned.row.size_bytes;
            // Each row counts toward exactly one of fully_count and stub_count.
            ++(scanned.row.fully_bundled ? m_fully_count : m_stub_count);
        }
        return Step::More;
    }

private:
    std::unique_ptr<inventory::LibraryRows> m_rows;
    bool m_started = false;
    std::size_t m_count = 0;
    std::uint64_t m_total_size = 0;
    std::uint64_t m_fully_count = 0;
    std::uint64_t m_stub_count = 0;
};

}  // namespace

util::Result<std::shared_ptr<BodySource>> library_body(const fs::path& root) {
    util::Result<std::unique_ptr<inventory::LibraryRows>> rows = inventory::LibraryRows::open(
        root, inventory::ScanDepth::Full, [](const inventory::ChipRow& row, std::string& text) {
            // Each row is rendered to text by this callback, so LibraryBody only concatenates
            // finished text.
            text.reserve(4096);
            append_row_json(text, row);
        });
    if (!rows) {
        return std::move(rows).error();
    }
    return std::shared_ptr<BodySource>(std::make_shared<LibraryBody>(std::move(*rows)));
}

}  // namespace kestrel::serve
