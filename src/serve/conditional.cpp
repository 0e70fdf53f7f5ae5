/*
 * Adds entity-tag revalidation and optional gzip to streamed replies. conditional_stream_reply
 * puts ETag and Vary on a 200 reply and turns it into an empty 304 when etag_matches finds the tag
 * in If-None-Match. Otherwise it wraps the stream in GzipSource when accepts_gzip approves the
 * Accept-Encoding header. key_tag mixes a caller's key with a random salt drawn once per process.
 */
#include "serve/conditional.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include <zlib.h>

#include "util/text.hpp"

namespace kestrel::serve {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The opaque part of a tag: W/"x" and "x" both give x.
std::string_view opaque(std::string_view tag) {
    tag = trim(tag);
    // Only the weak prefix is removed and the quotes stay, so "x" and W/"x" compare equal while
    // "x" and a bare x do not.
    if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') {
        tag.remove_prefix(2);
    }
    return tag;
}

// The gzip form of another body source, compressed piece by piece.
class GzipSource : public BodySource {
public:
    explicit GzipSource(std::shared_ptr<BodySource> plain) : m_plain(std::move(plain)) {
        // Window bits 15 + 16 make zlib write a gzip header and trailer rather than a zlib
        // wrapper; when initialisation fails, every next() call returns Failed and the destructor
        // skips deflateEnd.
        m_ok = deflateInit2(&m_zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~GzipSource() override {
        if (m_ok) {
            deflateEnd(&m_zs);
        }
    }
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    Step next(std::string& out) override {
        if (!m_ok) {
            return Step::Failed;
        }
        m_input.clear();
        Step step = m_plain->next(m_input);
        if (step == Step::Failed) {
            return step;
        }
        // Z_FINISH is passed only with the plain source's final piece, so the gzip trailer is
        // written once, at the very end.
        const int flush = step == Step::Done ? Z_FINISH : Z_NO_FLUSH;
        m_zs.next_in = reinterpret_cast<Bytef*>(m_input.data());
        m_zs.avail_in = static_cast<uInt>(m_input.size());
        char buffer[64 * 1024];
        for (;;) {
            m_zs.next_out = reinterpret_cast<Bytef*>(buffer);
            m_zs.avail_out = sizeof buffer;
            int status = deflate(&m_zs, flush);
            if (status == Z_STREAM_ERROR) {
                return Step::Failed;
            }
            out.append(buffer, sizeof buffer - m_zs.avail_out);
            // With Z_FINISH, the loop runs until deflate reports stream end, which may take
            // several 64 KiB buffers; otherwise it stops once all input is consumed and the last
            // call left output space, which means deflate had nothing more to emit.
            if (flush == Z_FINISH ? status == Z_STREAM_END : (m_zs.avail_in == 0 && m_zs.avail_out != 0)) {
                break;
            }
        }
        return step;
    }

private:
    std::shared_ptr<BodySource> m_plain;
    std::string m_input;
    z_stream m_zs{};
    bool m_ok = false;
};

std::uint64_t process_salt() {
    // Initialised on first use only; two 32-bit draws are combined into one 64-bit value.
    static const std::uint64_t salt = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    return salt;
}

}  // namespace

std::string key_tag(std::uint64_t key) {
    // The odd multiplier and the shift-xor spread the salted key's bits, so nearby keys give
    // unrelated tags; the result prints as 16 hex digits inside W/"...".
    std::uint64_t mixed = (key ^ process_salt()) * 0x9e3779b97f4a7c15ULL;
    mixed ^= mixed >> 29;
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mixed));
    return "W/\"" + std::string(text) + "\"";
}

Reply conditional_stream_reply(const Request& request, const std::string& tag, Reply reply) {
    // Replies other than 200 pass through unchanged, with no ETag and no compression.
    if (reply.status != 200) {
        return reply;
    }
    reply.headers.emplace_back("ETag", tag);
    reply.headers.emplace_back("Vary", "Accept-Encoding");
    auto if_none_match = request.headers.find("if-none-match");
    if (if_none_match != request.headers.end() && etag_matches(if_none_match->second, tag)) {
        reply.status = 304;
        // The stream is dropped unread, so no body is produced for a 304.
        reply.stream.reset();
        reply.body.clear();
        return reply;
    }
    if (reply.stream && accepts_gzip(request.header("accept-encoding"))) {
        reply.stream = std::make_shared<GzipSource>(std::move(reply.stream));
        reply.headers.emplace_back("Content-Encoding", "gzip");
    }
    return reply;
}

bool etag_matches(std::string_view if_none_match, std::string_view tag) {
    for (const std::string& item : util::split(if_none_match, ',')) {
        std::string_view candidate = trim(item);
        // Empty items, such as one left by a trailing comma, are skipped; "*" matches any tag.
        if (candidate == "*" || (!candidate.empty() && opaque(candidate) == opaque(tag))) {
            return true;
        }
    }
    return false;
}

bool accepts_gzip(std::string_view accept_encoding) {
    for (const std::string& item : util::split(accept_encoding, ',')) {
        std::vector<std::string> params = util::split(item, ';');
        std::string coding = util::to_lower(trim(params.empty() ? std::string_view() : params[0]));
        if (coding != "gzip" && coding != "*") {
            continue;
        }
        double q = 1.0;
        for (size_t i = 1; i < params.size(); ++i) {
            std::string_view p = trim(params[i]);
            if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
                // A malformed value such as "q=abc" parses as 0 and refuses the coding; when one
                // item has several q parameters, the last one wins.
                q = std::strtod(std::string(p.substr(2)).c_str(), nullptr);
            }
        }
        // The first acceptable item decides, so "*, gzip;q=0" still returns true because "*" comes
        // first.
        if (q > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace kestrel::serve
