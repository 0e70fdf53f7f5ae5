// The whole library: every chip folder under the root, in byte order of name,
// scanned on a small pool of threads and handed on in that order; and the one
// chip asked for by MPN, without listing the rest.

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/paths.hpp"
#include "inventory/folder.hpp"
#include "inventory/ordered_pool.hpp"
#include "inventory/scan.hpp"
#include "inventory/scan_in.hpp"
#include "library/chip.hpp"

namespace kestrel::inventory {

// Sizes the scan pool from the CPUs this process may run on, falling back to the hardware count,
// and caps it at four and at the number of items.
std::size_t pool_threads(std::size_t work_items) {
    std::size_t cores = 0;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = static_cast<std::size_t>(CPU_COUNT(&set));
    }
    if (cores == 0) {
        cores = std::thread::hardware_concurrency();
    }
    // The floor of one keeps the pool usable with no cores reported or no items: 8 cores and 3
    // chips give 3, 2 cores and 50 chips give 2, and 0 chips give 1.
    return std::max<std::size_t>(1, std::min({cores, std::size_t{4}, work_items}));
}

namespace {

// The open library: its root folder, canonical path and chip folder names.
// A missing root is an empty library.
struct OpenLibrary {
    // root is kept as given so messages name it; canonical is the resolved path that links are
    // checked against.
    fs::path root;
    std::string canonical;
    // Left unset for a missing root, whose names list is then empty.
    util::UniqueFd fd;
    std::vector<std::string> names;
};

util::Result<OpenLibrary> open_library(const fs::path& root) {
    OpenLibrary library;
    library.root = root;
    struct stat root_st;
    // Only a missing root counts as an empty library; any other stat failure falls through to
    // canonical_root, which reports it.
    if (::stat(root.c_str(), &root_st) != 0 && errno == ENOENT) {
        return library;  // no library yet: an empty one
    }
    util::Result<std::string> canonical = canonical_root(root);
    if (!canonical) {
        return std::move(canonical).error();
    }
    library.canonical = std::move(*canonical);
    // Chip folders are later opened relative to this descriptor, by their listed names.
    library.fd.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!library.fd) {
        return util::Error(util::errno_message("listing " + root.string(), errno));
    }
    util::Result<std::vector<std::string>> names = list_chip_folders(root, library.canonical);
    if (!names) {
        return std::move(names).error();
    }
    library.names = std::move(*names);
    return library;
}

// The library's chip folder `i`, open; fails when it cannot be opened or its
// link has come to lead out of the library since it was listed.
util::Result<util::UniqueFd> open_listed_chip(const OpenLibrary& lib, std::size_t i) {
    const fs::path shown = lib.root / lib.names[i];
    util::Result<util::UniqueFd> folder = open_chip_folder(lib.fd.get(), lib.names[i], lib.canonical, shown);
    // open_chip_folder signals a link leading outside by succeeding with an invalid descriptor; a
    // name that passed the listing check but now fails it becomes an error here.
    if (folder && !*folder) {
        return util::Error("listing " + shown.string() + ": the link now leads out of the library");
    }
    return folder;
}

}  // namespace

struct LibraryRows::Impl {
    OpenLibrary library;
    // Declared after library so that it is destroyed first, because its task reads library by
    // reference.
    std::optional<OrderedPool<util::Result<ScannedRow>>> pool;
};

LibraryRows::LibraryRows() : m(std::make_unique<Impl>()) {}
LibraryRows::~LibraryRows() = default;

util::Result<std::unique_ptr<LibraryRows>> LibraryRows::open(const fs::path& root, ScanDepth depth, Render render) {
    util::Result<OpenLibrary> library = open_library(root);
    if (!library) {
        return std::move(library).error();
    }
    std::unique_ptr<LibraryRows> rows(new LibraryRows());
    Impl& impl = *rows->m;
    impl.library = std::move(*library);
    const OpenLibrary& lib = impl.library;
    // Each task opens and scans the chip at index i; the lambda holds a reference into impl, which
    // sits behind a unique_ptr and so keeps its address.
    impl.pool.emplace(lib.names.size(), [&lib, depth, render](std::size_t i) -> util::Result<ScannedRow> {
        const std::string& name = lib.names[i];
        const fs::path shown = lib.root / name;
        util::Result<util::UniqueFd> folder = open_listed_chip(lib, i);
        if (!folder) {
            return std::move(folder).error();
        }
        util::Result<ChipRow> row = scan_chip_in(std::move(*folder), shown, name, depth);
        if (!row) {
            return std::move(row).error();
        }
        ScannedRow out{std::move(*row), {}};
        // Without a render hook, the full row goes to the consumer untouched.
        if (render) {
            render(out.row, out.text);
            // The consumer sends the text and sums up the row; the rest is
            // freed here, on the thread that allocated it, which is far
            // cheaper than freeing it from another thread.
            ChipRow summary;
            summary.size_bytes = out.row.size_bytes;
            summary.fully_bundled = out.row.fully_bundled;
            out.row = std::move(summary);
        }
        return out;
    });
    return rows;
}

std::size_t LibraryRows::size() const {
    return m->library.names.size();
}

// Yields nothing once every chip has been handed on; a failed chip surfaces as its error. The pool
// is created only in open, so next needs a LibraryRows made there.
util::Result<std::optional<ScannedRow>> LibraryRows::next() {
    std::optional<util::Result<ScannedRow>> item = m->pool->next();
    if (!item) {
        return std::optional<ScannedRow>();
    }
    if (!*item) {
        return std::move(*item).error();
    }
    return std::optional<ScannedRow>(std::move(**item));
}

// Opened without a render hook, so each callback gets the complete row; chips handed on before a
// failing one have already reached `each`.
util::Status for_each_chip(const fs::path& root, ScanDepth depth, const std::function<void(ChipRow&&)>& each) {
    util::Result<std::unique_ptr<LibraryRows>> rows = LibraryRows::open(root, depth);
    if (!rows) {
        return std::move(rows).error();
    }
    for (;;) {
        util::Result<std::optional<ScannedRow>> item = (*rows)->next();
        if (!item) {
            return std::move(item).error();
        }
        if (!*item) {
            return {};
        }
        each(std::move((*item)->row));
    }
}

util::Result<LibrarySummary> scan_library(const fs::path& root, ScanDepth depth) {
    LibrarySummary summary;
    // Each row counts as either fully bundled or a stub, never both, so the two counts sum to the
    // number of chips.
    util::Status done = for_each_chip(root, depth, [&summary](ChipRow&& row) {
        summary.total_size += row.size_bytes;
        if (row.fully_bundled) {
            ++summary.fully_count;
        } else {
            ++summary.stub_count;
        }
        summary.chips.push_back(std::move(row));
    });
    if (!done) {
        return std::move(done).error();
    }
    return summary;
}

util::Result<LibrarySummary> scan_library() {
    return scan_library(common::library_root());
}

// Fingerprints the library without reading file contents: each chip's name, file names and stat
// stamps are hashed on the pool, so adding, removing, renaming or rewriting any listed file
// changes the key.
util::Result<std::uint64_t> library_key(const fs::path& root) {
    util::Result<OpenLibrary> opened = open_library(root);
    if (!opened) {
        return std::move(opened).error();
    }
    const OpenLibrary& lib = *opened;
    OrderedPool<util::Result<std::uint64_t>> pool(
        lib.names.size(), [&lib](std::size_t i) -> util::Result<std::uint64_t> {
            const std::string& name = lib.names[i];
            const fs::path shown = lib.root / name;
            util::Result<util::UniqueFd> folder = open_listed_chip(lib, i);
            if (!folder) {
                return std::move(folder).error();
            }
            // fdopendir takes over the descriptor only on success, so the UniqueFd gives it up
            // only after that; on failure the UniqueFd still closes it.
            DIR* stream = ::fdopendir(folder->get());
            if (stream == nullptr) {
                return util::Error(util::errno_message("listing " + shown.string(), errno));
            }
            folder->release();
            DirStream owned(stream);
            util::Result<std::vector<FileEntry>> files = list_files(owned, shown);
            if (!files) {
                return std::move(files).error();
            }
            std::uint64_t hash = 0xcbf29ce484222325ULL;
            auto mix = [&hash](std::string_view bytes) {
                for (unsigned char c : bytes) {
                    hash = (hash ^ c) * 0x100000001b3ULL;
                }
            };
            mix(name);
            for (const FileEntry& file : *files) {
                // A slash cannot occur inside a file name, so this separator keeps name boundaries
                // distinct: files ab and c do not hash like files a and bc.
                mix(std::string_view("/", 1));
                mix(file.name);
                mix(std::string_view(reinterpret_cast<const char*>(&file.stamp), sizeof file.stamp));
            }
            return hash;
        });
    std::uint64_t key = 0x84222325cbf29ce4ULL ^ lib.names.size();
    while (std::optional<util::Result<std::uint64_t>> chip = pool.next()) {
        if (!*chip) {
            return std::move(*chip).error();
        }
        // The chip count enters the seed, and chip hashes are folded in listing order, so the key
        // depends on that order as well as on each chip's hash.
        key = (key ^ **chip) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
    }
    return key;
}

util::Result<std::optional<ChipRow>> scan_chip(const std::string& mpn, ScanDepth depth) {
    // An MPN that fails the safety check, a path that is not a directory, and a link leading out
    // of the library all read as no chip rather than as an error.
    if (!library::is_safe_mpn(mpn)) {
        return std::optional<ChipRow>();
    }
    const fs::path root = common::library_root();
    const fs::path dir = library::chip_dir(mpn);
    std::error_code ec;
    // is_directory follows links, so a link passes here; open_chip_folder then decides whether it
    // leads inside the library.
    if (!fs::is_directory(dir, ec)) {
        return std::optional<ChipRow>();
    }
    util::Result<std::string> canonical = canonical_root(root);
    if (!canonical) {
        return std::move(canonical).error();
    }
    util::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) {
        return util::Error(util::errno_message("listing " + root.string(), errno));
    }
    // The folder opened is `mpn` under the root descriptor; here dir only names the folder in
    // errors.
    util::Result<util::UniqueFd> folder = open_chip_folder(root_fd.get(), mpn, *canonical, dir);
    if (!folder) {
        return std::move(folder).error();
    }
    if (!*folder) {
        return std::optional<ChipRow>();  // a link out of the library names no chip, as in the listing
    }
    util::Result<ChipRow> row = scan_chip_in(std::move(*folder), dir, mpn, depth);
    if (!row) {
        return std::move(row).error();
    }
    return std::optional<ChipRow>(std::move(*row));
}

}  // namespace kestrel::inventory
