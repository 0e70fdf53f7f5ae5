#pragma once
// SHA-256 of a file, for recording exactly which datasheet an extraction read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace kestrel::quarry {

// Incremental SHA-256 (FIPS 180-4).
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // The digest as 64 lower-case hex digits. The object must not be updated afterwards.
    std::string hex_digest();

private:
    void compress(const uint8_t* block);
    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, 64> m_buffer{};
    size_t m_buffered = 0;
    uint64_t m_length = 0;  // bytes fed so far
};

std::string sha256_hex(std::string_view bytes);

// Digest of a whole file, read in chunks. Fails with "reading {path}: {reason}".
util::Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace kestrel::quarry
