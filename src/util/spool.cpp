/*
 * Holds tagged records as one flat byte string in which each record is a tag byte, a four-byte
 * length in host byte order, and the bytes. Records sit in m_buffer until it reaches the limit,
 * then are appended to an unlinked temporary file. replay() reads the file back from the start in
 * 1 MiB chunks, cutting out whole records as they arrive, then hands out what is still in memory,
 * so records come back in the order appended. If the file cannot be made or written, spilling
 * stops for good and records collect in memory.
 */
#include "util/spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrel::util {

namespace {

// An unlinked file in TMPDIR (else /tmp), readable only by its owner.
UniqueFd temporary_file() {
    // O_TMPFILE makes a file with no name at all. Where that open fails, mkostemp creates a named
    // file that is unlinked at once, leaving only the descriptor. If both fail, the returned
    // descriptor is empty, which spill() treats as failure.
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) {
        return fd;
    }
    std::string name = folder + "/.kestrel-spool.XXXXXX";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    fd.reset(::mkostemp(path.data(), O_CLOEXEC));
    if (fd) {
        ::unlink(path.data());
    }
    return fd;
}

// Loops over short writes. A zero-byte write counts as failure, so the loop cannot spin.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Hands back the whole records at the front of `bytes` and removes them.
void take_records(std::string& bytes, const std::function<void(char, std::string_view)>& each) {
    // A record needs its 5 header bytes plus its length, and a partial record stays at the front
    // for the next chunk. For example, 12 bytes holding one record of length 4 (9 bytes) and 3
    // more: the first is handed out and the 3 are kept.
    std::size_t at = 0;
    while (bytes.size() - at >= 5) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at + 1, sizeof length);
        if (bytes.size() - at - 5 < length) {
            break;
        }
        each(bytes[at], std::string_view(bytes).substr(at + 5, length));
        at += 5 + length;
    }
    bytes.erase(0, at);
}

}  // namespace

Spool::Spool(std::size_t memory_limit) : m_limit(memory_limit) {}

void Spool::append(char tag, std::string_view text) {
    // The length is the size modulo 2^32, and only that many bytes are stored, so header and body
    // always agree.
    const auto length = static_cast<std::uint32_t>(text.size());
    m_buffer.push_back(tag);
    m_buffer.append(reinterpret_cast<const char*>(&length), sizeof length);
    m_buffer.append(text.substr(0, length));
    // Once spilling has failed, the buffer simply grows.
    if (m_buffer.size() >= m_limit && !m_spill_failed) {
        spill();
    }
}

void Spool::spill() {
    if (!m_file) {
        m_file = temporary_file();
    }
    if (!m_file || !write_all(m_file.get(), m_buffer)) {
        // No room for a file: the records stay in memory, as without a limit.
        m_spill_failed = true;
        return;
    }
    // append() only ever adds whole records, so the buffer, and therefore the file, never ends
    // inside one.
    m_buffer.clear();
}

util::Status Spool::replay(const std::function<void(char, std::string_view)>& each) {
    if (m_file) {
        if (::lseek(m_file.get(), 0, SEEK_SET) < 0) {
            return util::Error(util::errno_message("reading back held output", errno));
        }
        std::string pending;
        std::vector<char> chunk(std::size_t{1} << 20);
        for (;;) {
            ssize_t n = ::read(m_file.get(), chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return util::Error(util::errno_message("reading back held output", errno));
            }
            if (n == 0) {
                break;
            }
            pending.append(chunk.data(), static_cast<std::size_t>(n));
            // Records handed out from each chunk let pending stay near one chunk in size, however
            // large the file.
            take_records(pending, each);
        }
        if (!pending.empty()) {
            return util::Error("reading back held output: the file ends inside a record");
        }
    }
    take_records(m_buffer, each);
    return {};
}

}  // namespace kestrel::util
