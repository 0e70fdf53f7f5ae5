#pragma once
// SHA-256 (FIPS 180-4), fed in pieces, for fingerprints of stored files.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::util {

class Sha256 {
public:
    Sha256();

    // Adds `data` to the message.
    void update(std::string_view data);

    // The digest of everything added so far as 64 lower-case hex digits. Ends
    // the message: call it once.
    std::string hex_digest();

private:
    void compress(const unsigned char* p, size_t blocks);
    void block(const unsigned char* p);

    std::array<std::uint32_t, 8> m_state;
    std::array<unsigned char, 64> m_buffer{};
    size_t m_buffered = 0;
    std::uint64_t m_length = 0;  // bytes added
};

// The SHA-256 of `data` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

// Uses the processor's SHA instructions when `wanted` and present (the
// default), else the portable code; returns whether they are used. For tests
// and measurements of both ways.
bool sha256_use_hardware(bool wanted);

}  // namespace kestrel::util
