// Fuzz target for the content checks an import runs on every downloaded file.
// The first byte picks the kind (and how the bytes are cut into pieces), the
// rest is the file. The streamed check must give the same verdict, word for
// word, however the bytes are cut; the gzip path (a compressed STEP model)
// runs the same bytes through the bounded decompression; the PDF rule, the
// kind from a file name and the extension reader meet the same bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/check.hpp"
#include "util/gzip.hpp"

namespace {

using kestrel::import::ContentCheck;
using kestrel::util::Status;

constexpr std::string_view k_extensions[] = {"pdf", "step",   "stp",    "wrl",    "kicad_sym", "kicad_mod",
                                             "lbr", "schlib", "pcblib", "intlib", "libpkg",    "zip"};

// The verdict as text: "" for a pass, else the message.
std::string verdict(std::string_view extension, std::string_view bytes, size_t piece) {
    ContentCheck check(extension, "f");
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (Status st = check.feed(bytes.substr(at, piece)); !st) {
            return st.error().one_line();
        }
    }
    Status st = check.finish();
    return st ? std::string() : st.error().one_line();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    if (size == 0) {
        return 0;
    }
    const uint8_t choice = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view extension = k_extensions[choice % std::size(k_extensions)];
    const size_t piece = 1 + (choice >> 4) * 97;

    std::string whole = verdict(extension, bytes, bytes.size() + 1);
    if (verdict(extension, bytes, piece) != whole) {
        std::abort();  // the verdict depends on how the bytes arrived
    }

    std::string_view head = bytes.substr(0, 1024);
    std::string_view tail = bytes.substr(bytes.size() > 1024 ? bytes.size() - 1024 : 0);
    (void)import::describe(import::judge_pdf(head, tail));

    std::string name(bytes.substr(0, 80));
    for (char& c : name) {
        if (c == '\0') {
            c = '_';
        }
    }
    (void)import::file_extension(name);
    (void)import::classify(name);

    // The same bytes as a compressed model, read back from a file.
    int fd = ::memfd_create("content", 0);
    if (fd < 0) {
        return 0;
    }
    if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        (void)import::check_content(path, "step.gz", 1u << 20);
        (void)import::check_content(path, extension);
        ::lseek(fd, 0, SEEK_SET);
        uint64_t seen = 0;
        Status st = util::gunzip_fd(fd, 1u << 16, [&](std::string_view out) -> Status {
            seen += out.size();
            return {};
        });
        if (seen > (1u << 16)) {
            std::abort();  // more came out than the limit allows
        }
    }
    ::close(fd);
    return 0;
}
