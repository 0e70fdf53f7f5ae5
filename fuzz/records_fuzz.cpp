// Fuzz target for the readers of kestrel's own files, which anything on the
// disk (a crash, another tool, a hand edit) may have left in any state. The
// input becomes every JSON file of one chip folder (info.json with its ledger,
// stock, previews, preview errors, provenance, the extractor's and checker's
// verdicts, the validation status) and every store (projects, credentials,
// dashboard choice, a heartbeat record). Then every reader runs, the library
// routes answer over that folder, and the locked rewrites (up axis, ledger
// append) run on it. Every JSON reply must parse and every rewrite must leave
// a file that parses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "dashboard/surface.hpp"
#include "heartbeat/heartbeat.hpp"
#include "library/chip.hpp"
#include "library/ledger.hpp"
#include "sandbox.hpp"
#include "serve/library_routes.hpp"
#include "store/credentials.hpp"
#include "store/projects.hpp"
#include "validate/records.hpp"

namespace {

namespace fs = std::filesystem;
constexpr const char* k_mpn = "FUZZ1";

void put(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void expect_json_reply(const kestrel::serve::Reply& reply) {
    if (reply.content_type == "application/json" &&
        kestrel::util::parse_json(kestrel::serve::whole_body(reply)).is_discarded()) {
        std::abort();
    }
}

kestrel::serve::Request get(std::string path) {
    kestrel::serve::Request request;
    request.method = "GET";
    request.target = path;
    request.path = std::move(path);
    request.peer_loopback = true;
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    const fuzz::Sandbox& box = fuzz::sandbox();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string mpn = k_mpn;
    const fs::path dir = box.library / mpn;
    fs::create_directories(dir);
    for (const char* name : {"info.json", "stock.json", ".thumb-errors.json"}) {
        put(dir / name, text);
    }
    for (const char* suffix : {"-thumbs.json", "-extraction.result.json", "-arbiter.result.json",
                               "-validation-status.json", "-file-provenance.json"}) {
        put(dir / (mpn + suffix), text);
    }
    const fs::path config = box.home / ".config" / "kestrel";
    for (const char* name : {"projects.json", "credentials.json", "dashboard.json"}) {
        put(config / name, text);
    }
    put(box.root / "heartbeat.json", text);

    // The readers.
    util::json doc = util::parse_json(text);
    (void)library::parse_chain(doc.is_discarded() ? util::json() : doc);
    (void)library::read_chain(mpn);
    (void)library::last_chain_source(mpn);
    if (util::Result<validate::QuarryResult> quarry = validate::read_quarry_result(dir)) {
        (void)quarry->hints.size();
    }
    if (util::Result<validate::ArbiterResult> arbiter = validate::read_arbiter_result(dir)) {
        for (const validate::ArbiterVariant& variant : arbiter->variants) {
            (void)util::dump_json(validate::variant_json(variant));
        }
    }
    store::ProjectStore projects = store::load();
    (void)util::dump_json(store::to_json(projects));
    (void)store::load_credentials();
    (void)dashboard::read_dashboard_config();
    (void)heartbeat::read_heartbeat_file((box.root / "heartbeat.json").string());

    // The library routes over the folder.
    expect_json_reply(serve::get_library(get("/api/library")));
    expect_json_reply(serve::get_chip(get("/api/chip/" + mpn)));
    expect_json_reply(serve::get_projects(get("/api/projects")));

    // The locked rewrites: whatever they accept, they leave parseable.
    const bool object = !doc.is_discarded() && doc.is_object();
    if (!library::record_up_axis(mpn, "z", 1) != object) {
        std::abort();  // an object record must take the axis, anything else must be refused
    }
    (void)library::append_chain_entry(mpn, 0, "fuzzed");
    util::JsonRead after = util::read_json(dir / "info.json");
    if (object && !after.is_object()) {
        std::abort();
    }
    return 0;
}
