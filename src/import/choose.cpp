#include "import/choose.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "util/text.hpp"

namespace kestrel::import {

namespace {

// Why a file was kept over another for the same stored name, in the order the
// reasons are weighed; the last one always decides.
enum class Reason { CarriesMpn, SaysDatasheet, Largest, NominalDensity, FirstInByteOrder };

constexpr std::string_view reason_text(Reason reason) {
    switch (reason) {
        case Reason::CarriesMpn:
            return "its name carries the MPN";
        case Reason::SaysDatasheet:
            return "its name says datasheet";
        case Reason::Largest:
            return "the largest";
        case Reason::NominalDensity:
            return "the nominal density variant";
        case Reason::FirstInByteOrder:
            return "first in byte order";
    }
    return "";
}

// Footprint generators name density variants with a last letter: L (least),
// N (nominal), M (most), after a dash, an underscore or the pin count
// ("-17N"). Unmarked names count as nominal, after an explicit N.
int density_rank(const fs::path& file) {
    std::string stem = file.stem().string();
    std::string lower = util::to_lower(stem);
    if (util::ends_with(lower, "nominal")) {
        return 0;
    }
    if (util::ends_with(lower, "least") || util::ends_with(lower, "most")) {
        return 2;
    }
    if (stem.size() >= 2) {
        char last = stem.back();
        char before = stem[stem.size() - 2];
        bool separated = before == '-' || before == '_' || (before >= '0' && before <= '9');
        if (separated && last == 'N') {
            return 0;
        }
        if (separated && (last == 'L' || last == 'M')) {
            return 2;
        }
    }
    return 1;
}

// How well a candidate fits its stored name; smaller wins, compared reason by reason.
struct Fitness {
    const Candidate* file;
    std::vector<std::pair<Reason, long long>> keys;
};

Fitness fitness(const Candidate& file, const std::string& mpn) {
    std::string name = file.path.filename().string();
    std::string lower = util::to_lower(name);
    Fitness f{&file, {}};
    f.keys.emplace_back(Reason::CarriesMpn, lower.find(util::to_lower(mpn)) == std::string::npos ? 1 : 0);
    if (file.kind.kind == FileKind::Datasheet) {
        std::error_code ec;
        std::uintmax_t size = fs::file_size(file.path, ec);
        f.keys.emplace_back(Reason::SaysDatasheet, lower.find("datasheet") == std::string::npos ? 1 : 0);
        f.keys.emplace_back(Reason::Largest, ec ? 0 : -static_cast<long long>(size));
    }
    if (file.kind.kind == FileKind::KicadFootprint) {
        f.keys.emplace_back(Reason::NominalDensity, density_rank(file.path));
    }
    return f;
}

// The reason `a` comes before `b`, or nothing when it does not.
std::optional<Reason> beats(const Fitness& a, const Fitness& b) {
    for (size_t i = 0; i < a.keys.size(); ++i) {
        if (a.keys[i].second != b.keys[i].second) {
            return a.keys[i].second < b.keys[i].second ? std::optional(a.keys[i].first) : std::nullopt;
        }
    }
    std::string an = a.file->path.filename().string();
    std::string bn = b.file->path.filename().string();
    if (an != bn) {
        return an < bn ? std::optional(Reason::FirstInByteOrder) : std::nullopt;
    }
    if (a.file->shown != b.file->shown) {
        return a.file->shown < b.file->shown ? std::optional(Reason::FirstInByteOrder) : std::nullopt;
    }
    return a.file->path < b.file->path ? std::optional(Reason::FirstInByteOrder) : std::nullopt;
}

}  // namespace

Choice choose_per_name(const std::vector<Candidate>& found, const std::string& mpn) {
    std::map<std::string, std::vector<Fitness>> by_name;
    for (const Candidate& file : found) {
        by_name[file.stored].push_back(fitness(file, mpn));
    }
    std::set<const Candidate*> kept;
    std::vector<std::pair<const Candidate*, std::string>> notes;  // (the kept file, warning)
    for (auto& [stored, group] : by_name) {
        std::sort(group.begin(), group.end(),
                  [](const Fitness& a, const Fitness& b) { return beats(a, b).has_value(); });
        kept.insert(group.front().file);
        if (group.size() == 1) {
            continue;
        }
        std::vector<std::string> others;
        for (size_t i = 1; i < group.size(); ++i) {
            others.push_back(group[i].file->shown);
        }
        Reason reason = beats(group[0], group[1]).value_or(Reason::FirstInByteOrder);
        notes.emplace_back(group.front().file, std::to_string(group.size()) + " files for " + stored + ": kept " +
                                                   group.front().file->shown + " (" + std::string(reason_text(reason)) +
                                                   "), not " + util::join(others, ", "));
    }
    // Warnings and kept files both follow the order the walk found them in.
    std::sort(notes.begin(), notes.end());
    Choice choice;
    for (auto& [file, note] : notes) {
        choice.warnings.push_back(std::move(note));
    }
    for (const Candidate& file : found) {
        if (kept.count(&file) > 0) {
            choice.kept.push_back(&file);
        }
    }
    return choice;
}

}  // namespace kestrel::import
