/*
 * Tests the conditional-request helpers and the library route built on them. key_tag makes weak
 * ETags, etag_matches reads an If-None-Match value, and accepts_gzip reads an Accept-Encoding
 * value. get_library combines them: it answers 304 for a matching tag and gzips only when asked.
 * The local gunzip and header helpers unpack a body and pick out a response header.
 */
#include "serve/conditional.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include "serve/library_routes.hpp"
#include "test_support.hpp"

using kestrel::serve::accepts_gzip;
using kestrel::serve::etag_matches;
using kestrel::serve::key_tag;
using kestrel::serve::Reply;
using kestrel::serve::Request;

namespace {

std::string gunzip(const std::string& packed) {
    z_stream stream{};
    // A window value of 15 plus 16 tells zlib to expect a gzip wrapper, so this decode also checks
    // that the route produced gzip framing.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    // Inflating with Z_FINISH in one call needs the whole result to fit in this 1 MiB buffer,
    // which the small test library does.
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    // total_out is the number of bytes actually written, so the buffer is cut back to the real
    // length.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// Returns the first header whose name matches exactly, with case counting, or an empty string when
// none does.
std::string header(const Reply& reply, const std::string& name) {
    for (const auto& [n, v] : reply.headers) {
        if (n == name) {
            return v;
        }
    }
    return "";
}

}  // namespace

TEST(Conditional, HeaderValuesAreReadByTheirRules) {
    std::string tag = key_tag(1);
    // Each tag starts with W/ and a quote, the weak form, and different keys give different tags.
    EXPECT_EQ(tag.substr(0, 3), "W/\"");
    EXPECT_NE(tag, key_tag(2));
    struct MatchCase {
        std::string header;
        bool match;
    };
    // Matching ignores the weak prefix, finds the tag anywhere in a comma list, and treats * as a
    // match; an empty header matches nothing.
    const MatchCase matches[] = {
        {tag, true},
        {tag.substr(2), true},  // the strong form of the same tag
        {"\"other\", " + tag, true},
        {"*", true},
        {"\"other\"", false},
        {"", false},
    };
    for (const MatchCase& c : matches) {
        EXPECT_EQ(etag_matches(c.header, tag), c.match) << c.header;
    }
    struct GzipCase {
        const char* header;
        bool accepted;
    };
    // gzip counts in any letter case or through *, unless its q value is 0. Other codings, and
    // names that merely contain gzip, do not count.
    const GzipCase codings[] = {
        {"gzip, deflate, br", true},
        {"GZIP", true},
        {"br;q=1.0, gzip;q=0.5", true},
        {"*", true},
        {"gzip;q=0", false},
        {"deflate", false},
        {"", false},
        {"x-gzip2", false},
    };
    for (const GzipCase& c : codings) {
        EXPECT_EQ(accepts_gzip(c.header), c.accepted) << c.header;
    }
}

TEST(Conditional, LibraryRouteRevalidatesAndCompressesOnlyWhenAsked) {
    kestrel::testing::ScopedTempDir lib;
    kestrel::testing::write_file(lib.path() / "ABC" / "ABC.kicad_sym", "(kicad_symbol_lib)");
    kestrel::testing::ScopedEnv env("KESTREL_LIB", lib.path().string());

    Request plain;
    plain.method = "GET";
    plain.path = "/api/library";
    Reply first = kestrel::serve::get_library(plain);
    // whole_body gathers the reply's body into one string before the comparisons below.
    first.body = kestrel::serve::whole_body(first);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.content_type, "application/json");
    EXPECT_EQ(first.body.rfind("{\"chips\":[{\"mpn\":\"ABC\"", 0), 0u) << first.body;
    EXPECT_EQ(header(first, "Content-Encoding"), "");
    std::string tag = header(first, "ETag");
    ASSERT_FALSE(tag.empty());

    Request revalidate = plain;
    revalidate.headers["if-none-match"] = tag;
    Reply unchanged = kestrel::serve::get_library(revalidate);
    // Sending back the same tag yields 304 with an empty body.
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_TRUE(unchanged.body.empty());

    Request packed = plain;
    packed.headers["accept-encoding"] = "gzip, deflate";
    Reply compressed = kestrel::serve::get_library(packed);
    compressed.body = kestrel::serve::whole_body(compressed);
    EXPECT_EQ(compressed.status, 200);
    EXPECT_EQ(header(compressed, "Content-Encoding"), "gzip");
    // The gzipped reply carries the same ETag as the plain one, so the tag follows the content and
    // not the encoding.
    EXPECT_EQ(header(compressed, "ETag"), tag);
    EXPECT_EQ(gunzip(compressed.body), first.body);

    // A changed library is a new tag, so the old one gets the whole body again.
    kestrel::testing::write_file(lib.path() / "ABC" / "ABC.kicad_mod", "(footprint)");
    // revalidate still carries the first tag, which no longer matches once the footprint file is
    // added.
    Reply changed = kestrel::serve::get_library(revalidate);
    changed.body = kestrel::serve::whole_body(changed);
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(header(changed, "ETag"), tag);
    EXPECT_NE(changed.body, first.body);
}
