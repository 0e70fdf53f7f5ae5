#include "util/sha256.hpp"

#include <gtest/gtest.h>

using kestrel::util::Sha256;
using kestrel::util::sha256_hex;

// Both ways of computing a block (the processor's SHA instructions, where
// present, and the portable code) must give the standard digests.
TEST(Sha256, MatchesTheStandardTestVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first padded block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (bool hardware : {true, false}) {
        bool used = kestrel::util::sha256_use_hardware(hardware);
        for (const Case& c : cases) {
            EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size() << " bytes, hardware " << used;
        }
    }
    kestrel::util::sha256_use_hardware(true);
}

TEST(Sha256, GivesTheSameDigestWhateverThePieces) {
    std::string message;
    for (int i = 0; i < 1000; ++i) {
        message += static_cast<char>(i * 7);
    }
    const std::string whole = sha256_hex(message);
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        Sha256 h;
        for (size_t at = 0; at < message.size(); at += piece) {
            h.update(std::string_view(message).substr(at, piece));
        }
        EXPECT_EQ(h.hex_digest(), whole) << piece;
    }
}
