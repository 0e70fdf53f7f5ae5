/*
 * Checks a path with stat before reading, so folders, devices and files over the byte limit are
 * refused without being read. It then reads the text and checks its size again. Writing is handed
 * unchanged to the atomic writer.
 */
#include "kicad/files.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "util/json_file.hpp"

namespace kestrel::kicad {

util::Result<std::string> read_input(const std::filesystem::path& path, size_t max_bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return util::Error(util::errno_message("reading " + path.string(), errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return util::Error("reading " + path.string() + ": not a regular file");
    }
    if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
        return util::Error("reading " + path.string() + ": file of " + std::to_string(info.st_size) +
                           " bytes is larger than the limit of " + std::to_string(max_bytes) + " bytes");
    }
    util::Result<std::string> text = util::read_text(path);
    // The file can change between the stat and the read, so the text itself is measured again. A
    // failed read passes through with its own error.
    if (text && text->size() > max_bytes) {
        return util::Error("reading " + path.string() + ": file grew past the limit of " + std::to_string(max_bytes) +
                           " bytes");
    }
    return text;
}

util::Status write_output(const std::filesystem::path& path, const std::string& text) {
    return util::write_file_atomic(path, text);
}

}  // namespace kestrel::kicad
