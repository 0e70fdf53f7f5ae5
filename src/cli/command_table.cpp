// The whole command tree in one place: every command with its about text, its
// handler, and its arguments bound onto the fields of its argument struct.

#include "cli/binding.hpp"

namespace kestrel::cli {

// Groups come before their members; the order is the help listing's.
void declare_commands(Tree& tree) {
    // Each call default-constructs the command's argument struct, lets the lambda bind options
    // onto its fields, and stores a runner that hands the filled struct to the handler; the order
    // of these calls is the order of the help listing, so fetch comes first.
    tree.command("fetch", R"~(Fetch one MPN from the best available source)~", cmd_fetch, [](Binder<FetchArgs>& b) {
        // The angle brackets are stripped, so the positional is named MPN; it is required, shows
        // no type name, and an empty initial string shows no default.
        b.positional("<MPN>", &FetchArgs::mpn);
        // The form splits at its first space: --project is the option name and <PROJECT> the value
        // name in help. The Binder overload is picked by the field's type; a plain string keeps
        // its initial value when the option is absent, while an optional stays empty.
        b.option("--project <PROJECT>", &FetchArgs::project,
                 R"~(Associate this chip with a project (e.g. "Wexby-LED-Nameplate"))~");
    });
    tree.command("login", R"~(Open a source's login page so the user can authenticate once)~", cmd_login,
                 [](Binder<LoginArgs>& b) { b.positional("<SOURCE>", &LoginArgs::source); });
    // No declare function, so no Binder is built and list takes no arguments; its handler still
    // receives a default-constructed struct of the type deduced from its parameter.
    tree.command("list", R"~(Show what's already in the library)~", cmd_list);
    tree.command("status", R"~(Show what's downloaded vs missing for a single MPN)~", cmd_status,
                 [](Binder<StatusArgs>& b) { b.positional("<MPN>", &StatusArgs::mpn); });
    // Help texts are raw strings with a ~ delimiter, so quotes, backslashes and parentheses inside
    // them need no escaping; only )~" closes one.
    tree.command(
        "import", R"~(Import a downloaded file or zip into the library for an MPN)~", cmd_import,
        [](Binder<ImportArgs>& b) {
            b.positional("<PATH>", &ImportArgs::path, R"~(Path to a .zip, .step, .pdf, .kicad_mod, or .kicad_sym)~");
            b.option("--mpn <MPN>", &ImportArgs::mpn, R"~(MPN to file under (default: infer from filename))~");
            // flag binds with disable_flag_override, so --no-validate=false is a parse error
            // rather than a way to turn validation back on.
            b.flag("--no-validate", &ImportArgs::no_validate,
                   R"~(Skip the post-import quarry+arbiter validation step)~");
            b.option(
                "--discovery-source <DISCOVERY_SOURCE>", &ImportArgs::discovery_source,
                R"~(Where did you FIND the download link? e.g. "digikey" if you found the link on DigiKey's models page, even though the file was authored by Ultra Librarian. Brindle shows this in tooltips: "found on DigiKey → made by UL")~");
            b.option(
                "--content-origin <CONTENT_ORIGIN>", &ImportArgs::content_origin,
                R"~(Who actually MADE the file? e.g. "manufacturer" if the STEP is from Abracon's own CDN, "ultralibrarian" if UL generated the KiCad bundle. This is the content attribution)~");
            b.option("--source-url <SOURCE_URL>", &ImportArgs::source_url,
                     R"~(URL of the page/download this file came from)~");
        });
    tree.command(
        "pull",
        R"~(Pull a file from the user's desktop and import it into the library. e.g. `kestrel pull "C:\\Users\\jdoe\\Downloads\\ul_TPS62840YBGR.zip" --mpn TPS62840YBGR`)~",
        cmd_pull, [](Binder<PullArgs>& b) {
            // The path is read on the user's desktop, not locally; cmd_pull passes it unchanged to
            // bridge::pull inside a PullRequest.
            b.positional("<REMOTE_PATH>", &PullArgs::remote_path, R"~(Windows/macOS path on the user's desktop)~");
            // When --mpn is absent, cmd_pull runs its follow-ups under the name of the chip folder
            // the import chose, e.g. a result in library/ABC123 gives ABC123.
            b.option("--mpn <MPN>", &PullArgs::mpn, R"~(MPN to file under (default: infer from filename))~");
            // cmd_pull hands this flag to run_import_follow_ups; nothing in the follow-ups fails
            // the pull, while any pull or import error ends the command before they run.
            b.flag("--no-validate", &PullArgs::no_validate, R"~(Skip the post-pull quarry+arbiter validation step)~");
            // cmd_pull folds this, --content-origin and --source-url into one provenance value
            // through import::provenance_from_flags before pulling.
            b.option("--discovery-source <DISCOVERY_SOURCE>", &PullArgs::discovery_source,
                     R"~(Where did you FIND the download link?)~");
            b.option("--content-origin <CONTENT_ORIGIN>", &PullArgs::content_origin,
                     R"~(Who actually MADE the file?)~");
            b.option("--source-url <SOURCE_URL>", &PullArgs::source_url,
                     R"~(URL of the page/download this file came from)~");
        });
    tree.command(
        "install",
        R"~(Deploy SKILL.md to ~/.claude/skills/kestrel/ so Claude knows how to use this tool. Run after `curl ... | install` to finish setup)~",
        cmd_install);
    // number accepts only plain decimal text, checked by number_validator against the maximum of
    // the field's own unsigned type, then converts with std::stoull; the field's initial value is
    // always shown as the default, even 0.
    tree.command("serve", R"~(Run the viewer HTTP server. Open in any browser at http://localhost:<port>)~", cmd_serve,
                 [](Binder<ServeArgs>& b) { b.number("--port <PORT>", &ServeArgs::port); });
    // Same binding as serve but on AppArgs, so the two commands keep separate port fields with
    // their own defaults.
    tree.command("app", R"~(Start the viewer + open it in a Halyard webview tab)~", cmd_app,
                 [](Binder<AppArgs>& b) { b.number("--port <PORT>", &AppArgs::port); });
    tree.command(
        "heartbeat",
        R"~(Heartbeat the dashboard. Run before every state change so users see live progress. Stages are short labels: "navigating UL", "captcha solved", "downloading STEP", "imported", "stuck — needs login", etc)~",
        cmd_heartbeat, [](Binder<HeartbeatArgs>& b) {
            // Positionals fill in the order declared, so heartbeat ABC123 "downloading STEP" puts
            // ABC123 in mpn and the quoted words in stage; both are required.
            b.positional("<MPN>", &HeartbeatArgs::mpn);
            b.positional("<STAGE>", &HeartbeatArgs::stage);
        });
    tree.command(
        "selfcheck",
        R"~(Verify the rails before a fetch — dashboard reachable, heartbeat fresh, skiff session 'kestrel' open. Fails with HINT lines so the next step is mechanical, not remembered)~",
        cmd_selfcheck);
    tree.command(
        "hint",
        R"~(Print a HINT line about what to do next, based on current state. Useful when an AI agent has lost the thread mid-batch)~",
        cmd_hint);
    tree.command(
        "sources",
        R"~(Print the canonical sourcing-ladder priority order (Mfr → SnapMagic → Mouser → DigiKey → Arrow → CSE/UL → LCSC). LCSC is LAST RESORT — avoid if possible. AI: read this with `kestrel sources` BEFORE falling back from one source to the next; do NOT skip ahead to LCSC)~",
        cmd_sources);
    tree.command(
        "gate",
        R"~(Hard gate: scan every chip in library/ and refuse to declare success while ANY card is incomplete (stub-only or missing core CAD). Returns non-zero exit when work remains. AI: ALWAYS run `kestrel gate` before reporting "done" on a batch — it prints exactly which files each card is missing, so claiming done is mechanical, not remembered)~",
        cmd_gate, [](Binder<GateArgs>& b) {
            // A bare flag: absent leaves GateArgs::strict at its initial value, present sets it
            // true, and no value can be attached.
            b.flag(
                "--strict", &GateArgs::strict,
                R"~(Strict mode: also require Altium IntLib + Fusion .lbr. Default mode requires datasheet PDF + STEP + KiCad sym + KiCad mod)~");
            // Omitting it leaves the field in its initial state, which the help describes as every
            // chip.
            b.option("--mpn <MPN>", &GateArgs::mpn, R"~(Gate only this MPN (default: every chip in library/))~");
        });
    tree.command(
        "mfr-probe",
        R"~(Detect manufacturer from MPN and open their canonical product / search page in skiff. AI: run this BEFORE any third-party source. The mfr-first rule is enforced in code — `kestrel mfr-probe <MPN>` either opens the right URL or tells you we can't infer the manufacturer (in which case the AI must do its own probe). Auto- records the manufacturer-attempt on info.json.fetched_via_chain)~",
        cmd_mfr_probe, [](Binder<MfrProbeArgs>& b) {
            b.positional("<MPN>", &MfrProbeArgs::mpn);
            // Takes no value, so scripts pass --no-open bare.
            b.flag("--no-open", &MfrProbeArgs::no_open,
                   R"~(Print the URL only, don't open in skiff. Useful for scripts)~");
        });
    tree.command(
        "next-source",
        R"~(Print the next ladder step that hasn't been tried for this MPN, reading from info.json.fetched_via_chain. The state machine: if manufacturer hasn't been tried, the next source is "manufacturer". If LCSC is suggested, the binary verifies the full ladder above it has been recorded as failed first. AI: run this instead of remembering the order)~",
        cmd_next_source, [](Binder<NextSourceArgs>& b) { b.positional("<MPN>", &NextSourceArgs::mpn); });
    tree.command(
        "validate",
        R"~(Run quarry + arbiter on a chip directory and walk hints[] to drive autonomous self-repair. Loops on quarry needs_better_pdf candidates, re-runs quarry with stronger model on arbiter recommendation, applies update_upstream_metadata patches, marks symbol source as quarry-preferred when UL has stub pin names, and persists final status to <MPN>-validation-status.json. Surfaces to human cleanly when out of automated options)~",
        cmd_validate, [](Binder<ValidateArgs>& b) {
            // Only the MPN is parsed here; the parser does not check that library/<MPN>/ exists.
            b.positional("<MPN>", &ValidateArgs::mpn, R"~(Chip MPN — directory must already exist at library/<MPN>/)~");
        });
    // Declared ahead of its four members below, as Tree requires of groups; a group gets no
    // runner, so Tree::run returns nothing for the path scrape itself.
    tree.group(
        "scrape",
        R"~(Drive the kestrel skiff scrape session. Every action auto- heartbeats the dashboard, always uses `profile: "kestrel"` (NEVER a different profile — that loses vendor login cookies), and logs every step to the fetched_via_chain. The AI calls these instead of raw `velm-desktop browser_*` calls so the dashboard shows live progress and credentials are never lost)~");
    // Command paths carry the group name and a space; Tree keys both its node map and its runner
    // map by this full string.
    tree.command("scrape navigate", R"~(Navigate the scrape skiff window to a URL. Auto-heartbeats)~",
                 cmd_scrape_navigate, [](Binder<ScrapeNavigateArgs>& b) {
                     b.positional("<MPN>", &ScrapeNavigateArgs::mpn);
                     b.positional("<URL>", &ScrapeNavigateArgs::url);
                     // navigate_stage uses a given stage as it stands, and otherwise labels the
                     // heartbeat with navigating plus the URL cut to at most 50 characters at a
                     // character boundary.
                     b.option("--stage <STAGE>", &ScrapeNavigateArgs::stage,
                              R"~(Stage label for the heartbeat (default: "navigating <url>"))~");
                 });
    tree.command(
        "scrape eval",
        R"~(Eval JS in the scrape skiff window. Auto-heartbeats. Prints the result to stdout so the AI reads it back)~",
        cmd_scrape_eval, [](Binder<ScrapeEvalArgs>& b) {
            b.positional("<MPN>", &ScrapeEvalArgs::mpn);
            // eval_stage keeps an expression of up to 40 bytes whole in its label; a longer one,
            // say 100 bytes, is cut back at a character boundary and ends with …; eval_display
            // shows the reply's result field as two-space-indented JSON, or null when the reply is
            // not a JSON object holding one.
            b.positional("<EXPR>", &ScrapeEvalArgs::expr);
        });
    tree.command("scrape screenshot", R"~(Screenshot the scrape skiff window. Saves to /tmp/ and prints path)~",
                 cmd_scrape_screenshot,
                 [](Binder<ScrapeScreenshotArgs>& b) { b.positional("<MPN>", &ScrapeScreenshotArgs::mpn); });
    // open_stage labels opening with up to 60 characters of the URL, cut at a character boundary.
    tree.command("scrape open", R"~(Open the scrape window (or re-open if dead). Always profile=kestrel)~",
                 cmd_scrape_open, [](Binder<ScrapeOpenArgs>& b) {
                     b.positional("<MPN>", &ScrapeOpenArgs::mpn);
                     b.positional("<URL>", &ScrapeOpenArgs::url);
                 });
    // Declared before its three commands, which follow as creds list, save and delete.
    tree.group(
        "creds",
        R"~(Manage stored vendor credentials. Saved to ~/.config/kestrel/credentials.json on the user's container. Survives across sessions — the user enters creds ONCE, kestrel can re-login automatically when cookies expire)~");
    tree.command("creds list", R"~(List stored credentials (shows host + username, masks password))~", cmd_creds_list);
    tree.command("creds save", R"~(Save a credential. Persists to ~/.config/kestrel/credentials.json)~", cmd_creds_save,
                 [](Binder<CredsSaveArgs>& b) {
                     // Three required positionals in this order, so creds save must be given host,
                     // username and password; the parser does not check the host against the slugs
                     // listed.
                     b.positional("<HOST>", &CredsSaveArgs::host,
                                  R"~(Vendor host slug (snapeda, ultralib, componentsearch, ti, st, etc.))~");
                     b.positional("<USERNAME>", &CredsSaveArgs::username);
                     b.positional("<PASSWORD>", &CredsSaveArgs::password);
                 });
    tree.command("creds delete", R"~(Delete a stored credential by host)~", cmd_creds_delete,
                 [](Binder<CredsDeleteArgs>& b) { b.positional("<HOST>", &CredsDeleteArgs::host); });
    tree.command(
        "done",
        R"~(Print the full completeness ladder for one chip or the whole library. Shows every level (0-9) with ✓/✗ and what's missing at each level. The AI reads this output to decide what to do next instead of guessing)~",
        cmd_done, [](Binder<DoneArgs>& b) {
            b.option("--mpn <MPN>", &DoneArgs::mpn, R"~(Check only this MPN (default: every chip in library/))~");
        });
    tree.command(
        "pdf-check",
        R"~(Sweep every chip's <MPN>.pdf and report which ones are HTML masquerading as a PDF (Cloudflare denial pages, "click to accept" interstitials, 404 HTML, etc.). Reads the first and last 1 KB of each; rejects anything without `%PDF-` in the first or `%%EOF` in the last (the import's own rule). With --repair, deletes the bogus file + records the failure in info.json.fetched_via_chain so the next refetch knows the previous source returned garbage. Always run this after a batch fetch to catch the silent footgun that lands HTML to .pdf when a vendor wall-blocks curl)~",
        cmd_pdf_check, [](Binder<PdfCheckArgs>& b) {
            b.option("--mpn <MPN>", &PdfCheckArgs::mpn, R"~(Check only this MPN (default: every chip in library/))~");
            // A bare flag; without it pdf-check only reports.
            b.flag(
                "--repair", &PdfCheckArgs::repair,
                R"~(Delete bogus PDFs + record `html_masquerade` outcome in info.json.fetched_via_chain so next-source advances correctly)~");
        });
    tree.command(
        "skiff-pdf-fetch",
        R"~(Drive skiff to a vendor page that wall-blocks curl, find the real PDF anchor on the rendered page, fetch it via `fetch().arrayBuffer()` inside the browser context (cookies + Cloudflare-passed Chrome fingerprint preserved), base64-transfer the bytes back, magic-byte validate, and save to `library/<MPN>/<MPN>.pdf`. The escape hatch for vendors that detect curl and serve HTML to it (Hanrun's Aliyun CDN, ST CDN, JST product pages, etc.) — proven pattern from the 2026-05-07 HR911105A recovery)~",
        cmd_skiff_pdf_fetch, [](Binder<SkiffPdfFetchArgs>& b) {
            b.positional("<MPN>", &SkiffPdfFetchArgs::mpn, R"~(MPN to file the PDF under)~");
            // Each of these four options binds its own field, so any of them can be left out;
            // which combination of --page-url and --pdf-url is used is the handler's choice.
            b.option(
                "--page-url <PAGE_URL>", &SkiffPdfFetchArgs::page_url,
                R"~(Page URL to navigate to first. The PDF anchor is searched on this rendered page. If both --page-url and --pdf-url are given, --page-url is the referrer (cookies set), --pdf-url is fetched directly)~");
            b.option(
                "--pdf-url <PDF_URL>", &SkiffPdfFetchArgs::pdf_url,
                R"~(Direct PDF URL to fetch via `fetch()`. Skips the page-anchor search step. Recommended when the URL is already known (from info.json.datasheet_url, a prior chain entry, etc.))~");
            // A default named only in help text, such as manufacturer here, is not displayed by
            // Binder unless the field's own initial value is a non-empty string.
            b.option(
                "--source <SOURCE>", &SkiffPdfFetchArgs::source,
                R"~(Source slug for the chain ledger (manufacturer / snapmagic / mouser / digikey / arrow / cse_ul / lcsc). Default: `manufacturer`)~");
            b.option(
                "--session <SESSION>", &SkiffPdfFetchArgs::session,
                R"~(Skiff session id (default: `kestrel-pdf-grab` — kept separate from the dashboard `kestrel` and the scrape `kestrel-scrape` sessions so this can run alongside an existing fetch))~");
        });
    tree.command(
        "refetch",
        R"~(Re-fetch a specific library file from a specific source. Drives the vendor's product/CAD page in skiff, watches ~/Downloads for the resulting bundle, and imports it. Used by `kestrel validate` when arbiter returns `refetch_library_source` — the loop calls this as a subprocess so a divergent kicad_sym can be replaced with one from a different upstream without a human in the loop)~",
        cmd_refetch, [](Binder<RefetchArgs>& b) {
            b.positional("<MPN>", &RefetchArgs::mpn);
            // required calls option and then marks it mandatory, so refetch fails to parse without
            // --format and --source although both fields are plain strings. The format picks the
            // watched Downloads pattern: pdf watches *.pdf, step *.step, kicad_sym, kicad_mod,
            // eagle and all watch *.zip, and any other word *.
            b.required("--format <FORMAT>", &RefetchArgs::format, R"~(What kind of file we want refreshed)~");
            // Any text passes the parser; RefetchRequest takes it as a ladder slug or one of its
            // other names, in any case.
            b.required("--source <SOURCE>", &RefetchArgs::source, R"~(Which ladder step to refetch from)~");
            b.flag(
                "--url-only", &RefetchArgs::url_only,
                R"~(Don't open skiff; just print the canonical URL we'd drive to. Used by validate's autonomous loop to record provenance without stealing the user's screen)~");
            // Goes to the request's timeout in seconds; decimal only, so 3m or -5 fails the
            // validator before the handler runs.
            b.number("--timeout <TIMEOUT>", &RefetchArgs::timeout,
                     R"~(How long to wait for a download to land in ~/Downloads (seconds))~");
        });
    // Declared before its three commands: ensure, set-surface and surface.
    tree.group(
        "dashboard",
        R"~(Manage the dashboard surface — auto-(re)open it (default), force a fresh window, or set the surface preference)~");
    tree.command("dashboard ensure", R"~(Make sure the dashboard is up and visible. Idempotent. Skiff by default)~",
                 cmd_dashboard_ensure, [](Binder<DashboardEnsureArgs>& b) {
                     b.flag("--force", &DashboardEnsureArgs::force,
                            R"~(Re-open even if a kestrel skiff window is already detected)~");
                 });
    tree.command(
        "dashboard set-surface",
        R"~(Set the surface preference (skiff | webview). Saved at ~/.config/kestrel/dashboard.json. Skiff is the default since kestrel needs skiff anyway to drive vendor sites)~",
        cmd_dashboard_set_surface, [](Binder<DashboardSetSurfaceArgs>& b) {
            // No choice list is attached, so the parser accepts any word here and the handler
            // alone decides whether it names one of the two surfaces.
            b.positional("<SURFACE>", &DashboardSetSurfaceArgs::surface, R"~(Either "skiff" or "webview")~");
        });
    tree.command("dashboard surface", R"~(Print the current surface preference)~", cmd_dashboard_surface);
    tree.command(
        "thumbnails",
        R"~(Generate thumbnail images (symbol SVG, footprint SVG, 3D chip PNG) for one MPN or the whole library. Idempotent: skips artifacts whose source hasn't changed since the last generation)~",
        cmd_thumbnails, [](Binder<ThumbnailsArgs>& b) {
            b.option("--mpn <MPN>", &ThumbnailsArgs::mpn,
                     R"~(Generate for this single MPN (default: every chip in library/))~");
            // Independent of --mpn; both can be given together to redraw one chip.
            b.flag("--force", &ThumbnailsArgs::force,
                   R"~(Re-render even when the existing thumbnail is newer than its source)~");
        });
    tree.group(
        "project",
        R"~(Manage projects — scope kestrel work to a named project so the dashboard shows only the chips you care about right now)~");
    // The name is a required positional and the description an option, so a description with
    // spaces must be quoted as one value.
    tree.command("project create", R"~(Create a new project)~", cmd_project_create, [](Binder<ProjectCreateArgs>& b) {
        b.positional("<NAME>", &ProjectCreateArgs::name);
        b.option("--description <DESCRIPTION>", &ProjectCreateArgs::description,
                 R"~(Short description of the project)~");
    });
    tree.command("project list", R"~(List all projects)~", cmd_project_list);
    tree.command("project show", R"~(Show chips in a project)~", cmd_project_show,
                 [](Binder<ProjectShowArgs>& b) { b.positional("<NAME>", &ProjectShowArgs::name); });
    // Name comes before MPN, so project add Board1 ABC123 adds ABC123 to Board1; project remove
    // takes them in the same order.
    tree.command("project add", R"~(Add an MPN to a project)~", cmd_project_add, [](Binder<ProjectAddArgs>& b) {
        b.positional("<NAME>", &ProjectAddArgs::name);
        b.positional("<MPN>", &ProjectAddArgs::mpn);
    });
    tree.command("project remove", R"~(Remove an MPN from a project)~", cmd_project_remove,
                 [](Binder<ProjectRemoveArgs>& b) {
                     b.positional("<NAME>", &ProjectRemoveArgs::name);
                     b.positional("<MPN>", &ProjectRemoveArgs::mpn);
                 });
    tree.command("project activate", R"~(Set the active project (filters the dashboard))~", cmd_project_activate,
                 [](Binder<ProjectActivateArgs>& b) { b.positional("<NAME>", &ProjectActivateArgs::name); });
    tree.command("project deactivate", R"~(Clear the active project (show full library))~", cmd_project_deactivate);
    // The last call, so project delete is the last entry of the help listing.
    tree.command("project delete", R"~(Delete a project (does not delete library chips))~", cmd_project_delete,
                 [](Binder<ProjectDeleteArgs>& b) { b.positional("<NAME>", &ProjectDeleteArgs::name); });
}

}  // namespace kestrel::cli
