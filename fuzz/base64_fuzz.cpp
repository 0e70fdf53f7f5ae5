// Fuzz target for the Base64 decoder that turns a page's fetched bytes back
// into a file: any text either decodes or is refused, never read out of
// bounds; and every byte string, encoded (with white space and padding where
// a browser or a line-wrapping tool may put them), decodes back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/skiff.hpp"

namespace {

std::string encode(std::string_view bytes, bool wrap) {
    static constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += k_alphabet[(v >> 6) & 63];
        out += k_alphabet[v & 63];
        if (wrap && out.size() % 77 == 76) {
            out += "\r\n";
        }
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += rest == 2 ? k_alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    (void)kestrel::bridge::base64_decode(bytes);

    for (bool wrap : {false, true}) {
        kestrel::util::Result<std::string> back = kestrel::bridge::base64_decode(encode(bytes, wrap));
        if (!back || *back != bytes) {
            std::abort();
        }
    }
    return 0;
}
