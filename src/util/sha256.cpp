/*
 * Computes SHA-256 incrementally. update() gathers bytes into a 64-byte buffer and passes each
 * whole block to compress(). compress() runs either the processor's SHA instructions or the
 * portable block(), chosen by an atomic flag that is set from CPUID during static initialisation
 * and can be changed through sha256_use_hardware. hex_digest() feeds the padding and bit length
 * through update() itself, so the final blocks take the same path, and then prints the eight state
 * words. Both compression paths read and write the same m_state, so switching paths between blocks
 * of one message keeps the state consistent.
 */
#include "util/sha256.hpp"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kestrel::util {

namespace {

// Round constants, one added in each of the 64 rounds: block() takes them one at a time,
// compress_sha_ni four at a time.
constexpr std::uint32_t k_rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31, because n of 0 would shift by 32, which C++ leaves undefined. Every call here
// uses values from 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

#if defined(__x86_64__)

// The processor's SHA extensions (with the SSSE3 and SSE4.1 shuffles they
// need), when it has them.
bool cpu_has_sha() {
    // __get_cpuid returns 0 when the leaf is beyond the processor's highest one, and that counts
    // as absent.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSSE3) == 0 || (c & bit_SSE4_1) == 0) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (b & (1u << 29)) != 0;
}

// `blocks` 64-byte blocks with the SHA extensions. The state sits in two
// registers as the instructions want it (ABEF and CDGH); each group of four
// rounds takes four schedule words, the later ones derived from the last
// sixteen with the message instructions.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha_ni(std::uint32_t* state, const unsigned char* p,
                                                                 size_t blocks) {
    // Reorders each loaded 16 bytes so that every 32-bit word reads big-endian, as block() does by
    // hand with shifts.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // The state is loaded low lane first as a..d and e..h. These shuffles, the alignr and the
    // blend rearrange it into the two-register layout, and the steps after the loop invert this
    // exactly before storing.
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, p += 64) {
        // Saved to add back after the 64 rounds, the same feed-forward that block() does with its
        // m_state additions.
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        // w is a ring of four registers, so w[g % 4] holds words 4g..4g+3 and replaces the group
        // from sixteen words back. For example, g = 5 builds W[20..23] from w[1] (W[4..7]), w[2]
        // (W[8..11]), W[13..16] taken from w[3] and w[0], and w[0] (W[16..19]), then stores the
        // result in w[1].
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byte_swap);
            } else {
                // W[t..t+3] from W[t-16..t-1]: the sigma0 terms, the W[t-7] terms, then sigma1.
                __m128i next = _mm_sha256msg1_epu32(w[g % 4], w[(g - 3) % 4]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g - 1) % 4], w[(g - 2) % 4], 4));
                w[g % 4] = _mm_sha256msg2_epu32(next, w[(g - 1) % 4]);
            }
            // k holds four schedule words plus their constants. Each rnds2 call runs two rounds
            // from the low two lanes, and the shuffle moves the upper two lanes down for the next
            // call, so one group covers four rounds.
            __m128i k = _mm_add_epi32(w[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k_rounds + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Decided once during static initialisation. The relaxed load in compress() only needs some recent
// value, since either path works on the same state layout.
std::atomic<bool> g_use_sha_ni{cpu_has_sha()};

#else

std::atomic<bool> g_use_sha_ni{false};

#endif

}  // namespace

// Switching on is refused when the processor lacks the instructions, so the return value tells
// which path now runs. On other processors the portable code always runs and false is returned.
bool sha256_use_hardware(bool wanted) {
#if defined(__x86_64__)
    g_use_sha_ni = wanted && cpu_has_sha();
#else
    (void)wanted;
#endif
    return g_use_sha_ni;
}

// The hardware path takes all the blocks in one call, keeping the state in registers between them.
void Sha256::compress(const unsigned char* p, size_t blocks) {
#if defined(__x86_64__)
    if (g_use_sha_ni.load(std::memory_order_relaxed)) {
        compress_sha_ni(m_state.data(), p, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, p += 64) {
        block(p);
    }
}

Sha256::Sha256()
    : m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Portable compression of one block. It reads sixteen big-endian words, expands them to 64
// schedule words, runs 64 rounds over a..h, then adds each result to the state. Unsigned 32-bit
// arithmetic wraps, which every addition here relies on.
void Sha256::block(const unsigned char* p) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
               (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    std::uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_rounds[i] + w[i];
        std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

void Sha256::update(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    // Counts bytes before any buffering. The padding added by hex_digest also increases it, after
    // the bit length has been read.
    m_length += n;
    // A partial buffer is topped up first. With 10 bytes buffered and 100 added, 54 fill the
    // buffer, which is compressed; the other 46 make no whole block and are kept in the buffer.
    if (m_buffered > 0) {
        size_t take = std::min(n, m_buffer.size() - m_buffered);
        std::memcpy(m_buffer.data() + m_buffered, p, take);
        m_buffered += take;
        p += take;
        n -= take;
        if (m_buffered < m_buffer.size()) {
            return;
        }
        compress(m_buffer.data(), 1);
        m_buffered = 0;
    }
    compress(p, n / 64);
    p += n / 64 * 64;
    n %= 64;
    std::memcpy(m_buffer.data(), p, n);
    m_buffered = n;
}

std::string Sha256::hex_digest() {
    // Padding: a one bit, zeros up to 56 bytes into a block, then the length in bits.
    std::uint64_t bits = m_length * 8;
    unsigned char pad[72] = {0x80};
    // The padding brings the total to a multiple of 64. With 3 bytes buffered, pad_len is 53 and
    // 61 bytes complete one block. With 60 buffered, pad_len is 60 and 68 bytes complete two
    // blocks. At most 64 + 8 bytes are needed, hence pad[72].
    size_t pad_len = (m_buffered < 56 ? 56 : 120) - m_buffered;
    for (int i = 0; i < 8; ++i) {
        // Stores the bit count big-endian in the last eight bytes.
        pad[pad_len + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    }
    update(std::string_view(reinterpret_cast<const char*>(pad), pad_len + 8));
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    // Each word becomes eight hex digits, high nibble first.
    for (std::uint32_t word : m_state) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            out += k_hex[(word >> shift) & 0xF];
        }
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.hex_digest();
}

}  // namespace kestrel::util
