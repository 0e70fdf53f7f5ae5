/*
 * Defines how the parser and the command code meet: each handler takes a const reference to its
 * own argument struct and returns a Status. When that Status is a failure, run_command_line prints
 * it as an error report and exits with 1. The using declarations bring the shared printers, the
 * path helpers and the fs alias into kestrel::cli, so any file that includes this header calls
 * line, ok, hint or library_root without qualification. Commands that take no arguments still get
 * an empty struct, so every handler has the same signature.
 */
#pragma once
// One plain struct of parsed arguments per command, and the handler that owns
// it. The declarations in cli/command_table.cpp bind each option onto a field
// of its command's struct; the tree fills the struct and calls the handler, and
// handlers never look at argv. A field's initial value is the option's default.
// Optional arguments without a default are std::optional, so "absent" and
// "empty" stay different.

#include <cstdint>
#include <optional>
#include <string>

#include "common/addresses.hpp"
#include "common/output.hpp"
#include "common/paths.hpp"
#include "util/error.hpp"

namespace kestrel::cli {

using util::Status;

// Handlers print through the shared tagged-line printers and find their files
// through the shared paths.
using common::config_dir;
using common::error_line;
using common::hint;
using common::home_dir;
using common::incoming_dir;
using common::library_root;
using common::line;
using common::ok;
using common::tagged;
using common::temp_dir;
using common::warn;
namespace fs = std::filesystem;

struct FetchArgs {
    std::string mpn;
    // When absent, no project was given; cmd_fetch hands it unchanged to guided_fetch.
    std::optional<std::string> project;
};
struct LoginArgs {
    std::string source;
};
// Empty because `list` takes no arguments; the handler ignores its parameter.
struct ListArgs {};
struct StatusArgs {
    std::string mpn;
};
struct ImportArgs {
    std::string path;
    // When absent, cmd_import uses the file name of the chip folder the pipeline created as the
    // MPN for the follow-ups.
    std::optional<std::string> mpn;
    // True skips only the validation step of the follow-ups; the heartbeat, thumbnails and hints
    // still run.
    bool no_validate = false;
    // Together with source_url, these go to provenance_from_flags, which may produce no provenance
    // at all.
    std::string discovery_source = "unknown";
    std::string content_origin = "unknown";
    std::string source_url;
};
struct PullArgs {
    // Carries the same validation and provenance fields as ImportArgs, but names a remote path
    // instead of a local one.
    std::string remote_path;
    std::optional<std::string> mpn;
    bool no_validate = false;
    std::string discovery_source = "unknown";
    std::string content_origin = "unknown";
    std::string source_url;
};
struct InstallArgs {};
struct ServeArgs {
    // A 16-bit field, so nothing above 65535 can be held; `app` uses the same default and opens
    // its tab on this port.
    std::uint16_t port = common::k_dashboard_port;
};
struct AppArgs {
    std::uint16_t port = common::k_dashboard_port;
};
struct HeartbeatArgs {
    std::string mpn;
    // Sent unchanged to post_heartbeat along with mpn, and a failure there becomes the command's
    // result.
    std::string stage;
};
struct SelfcheckArgs {};
struct HintArgs {};
struct SourcesArgs {};
struct GateArgs {
    // Passed to missing_items and shown as "(STRICT)" in gate's summary and in its re-run hint.
    bool strict = false;
    // When absent, gate scans the whole library; when present, it checks only that chip and fails
    // if no such chip exists.
    std::optional<std::string> mpn;
};
struct MfrProbeArgs {
    std::string mpn;
    bool no_open = false;
};
struct NextSourceArgs {
    std::string mpn;
};
struct ValidateArgs {
    std::string mpn;
};
struct ScrapeNavigateArgs {
    std::string mpn;
    std::string url;
    std::optional<std::string> stage;
};
struct ScrapeEvalArgs {
    std::string mpn;
    std::string expr;
};
struct ScrapeScreenshotArgs {
    std::string mpn;
};
struct ScrapeOpenArgs {
    std::string mpn;
    std::string url;
};
struct CredsListArgs {};
struct CredsSaveArgs {
    std::string host;
    std::string username;
    // The list command prints this only through mask_password.
    std::string password;
};
struct CredsDeleteArgs {
    std::string host;
};
struct DoneArgs {
    // Same rule as GateArgs::mpn: absent means every chip, and a named chip that is missing is an
    // error.
    std::optional<std::string> mpn;
};
struct PdfCheckArgs {
    std::optional<std::string> mpn;
    bool repair = false;
};
struct SkiffPdfFetchArgs {
    std::string mpn;
    std::optional<std::string> page_url;
    std::optional<std::string> pdf_url;
    std::string source = "manufacturer";
    std::string session = "kestrel-pdf-grab";
};
struct RefetchArgs {
    std::string mpn;
    std::string format;
    std::string source;
    bool url_only = false;
    // Defaults to 180; being unsigned, it cannot hold a negative value.
    std::uint64_t timeout = 180;
};
struct DashboardEnsureArgs {
    // Passed straight to dashboard_ensure; cmd_fetch calls the same function with false.
    bool force = false;
};
struct DashboardSetSurfaceArgs {
    // Accepted only if parse_surface_choice recognises it; otherwise set-surface fails with a
    // message naming 'skiff' and 'webview'.
    std::string surface;
};
struct DashboardSurfaceArgs {};
struct ThumbnailsArgs {
    std::optional<std::string> mpn;
    bool force = false;
};
struct ProjectCreateArgs {
    std::string name;
    std::string description;
};
struct ProjectListArgs {};
struct ProjectShowArgs {
    std::string name;
};
struct ProjectAddArgs {
    std::string name;
    std::string mpn;
};
struct ProjectRemoveArgs {
    std::string name;
    std::string mpn;
};
struct ProjectActivateArgs {
    std::string name;
};
struct ProjectDeactivateArgs {};
struct ProjectDeleteArgs {
    std::string name;
};

// Handlers, one per command, grouped by the file under cli/ that holds them.

// cli/fetch.cpp
Status cmd_fetch(const FetchArgs& args);

// cli/login.cpp
Status cmd_login(const LoginArgs& args);

// cli/ladder.cpp
Status cmd_sources(const SourcesArgs& args);
Status cmd_next_source(const NextSourceArgs& args);

// cli/mfr_probe.cpp
Status cmd_mfr_probe(const MfrProbeArgs& args);

// cli/inventory.cpp
Status cmd_list(const ListArgs& args);
Status cmd_status(const StatusArgs& args);
Status cmd_done(const DoneArgs& args);
Status cmd_gate(const GateArgs& args);

// cli/import.cpp
Status cmd_import(const ImportArgs& args);

// cli/pdf_check.cpp
Status cmd_pdf_check(const PdfCheckArgs& args);

// cli/pull.cpp
Status cmd_pull(const PullArgs& args);
Status cmd_refetch(const RefetchArgs& args);

// cli/skiff_pdf_fetch.cpp
Status cmd_skiff_pdf_fetch(const SkiffPdfFetchArgs& args);

// cli/scrape.cpp
Status cmd_scrape_navigate(const ScrapeNavigateArgs& args);
Status cmd_scrape_eval(const ScrapeEvalArgs& args);
Status cmd_scrape_screenshot(const ScrapeScreenshotArgs& args);
Status cmd_scrape_open(const ScrapeOpenArgs& args);

// cli/heartbeat.cpp
Status cmd_heartbeat(const HeartbeatArgs& args);

// cli/rails.cpp
Status cmd_selfcheck(const SelfcheckArgs& args);
Status cmd_hint(const HintArgs& args);

// cli/dashboard.cpp
Status cmd_serve(const ServeArgs& args);
Status cmd_app(const AppArgs& args);
Status cmd_dashboard_ensure(const DashboardEnsureArgs& args);
Status cmd_dashboard_set_surface(const DashboardSetSurfaceArgs& args);
Status cmd_dashboard_surface(const DashboardSurfaceArgs& args);

// cli/validate.cpp
Status cmd_validate(const ValidateArgs& args);

// cli/thumbnails.cpp
Status cmd_thumbnails(const ThumbnailsArgs& args);

// cli/creds.cpp
Status cmd_creds_list(const CredsListArgs& args);
Status cmd_creds_save(const CredsSaveArgs& args);
Status cmd_creds_delete(const CredsDeleteArgs& args);

// cli/project.cpp
Status cmd_project_create(const ProjectCreateArgs& args);
Status cmd_project_list(const ProjectListArgs& args);
Status cmd_project_show(const ProjectShowArgs& args);
Status cmd_project_add(const ProjectAddArgs& args);
Status cmd_project_remove(const ProjectRemoveArgs& args);
Status cmd_project_activate(const ProjectActivateArgs& args);
Status cmd_project_deactivate(const ProjectDeactivateArgs& args);
Status cmd_project_delete(const ProjectDeleteArgs& args);

// cli/install.cpp
Status cmd_install(const InstallArgs& args);

}  // namespace kestrel::cli
