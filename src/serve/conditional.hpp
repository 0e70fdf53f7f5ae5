#pragma once
// Revalidation and compression of large, often unchanged replies.
//
// The dashboard asks for the whole library every few seconds. Its body only
// changes when the library does, so the reply carries an entity tag and a
// request that names the current tag in If-None-Match gets an empty
// 304 Not Modified; a client that accepts gzip gets the body compressed.
// Requests without those headers get exactly the plain reply.

#include <cstdint>
#include <string>
#include <string_view>

#include "serve/http.hpp"

namespace kestrel::serve {

// Whether an If-None-Match header value names `tag` (weak comparison, a
// comma-separated list, or "*").
bool etag_matches(std::string_view if_none_match, std::string_view tag);

// Whether an Accept-Encoding header value accepts gzip: a "gzip" (or "*")
// coding whose q-value is not zero.
bool accepts_gzip(std::string_view accept_encoding);

// The entity tag of a body known by a key of what it is made from rather than
// by its bytes: W/"<16 hex digits>" from the key and a value drawn once per
// process, so a tag from before a restart (perhaps another program version)
// never matches.
std::string key_tag(std::uint64_t key);

// Turns a 200 reply into what `request` asked for. Its body is streamed and
// so cannot be hashed before it is sent: `tag` (from key_tag) stands for it.
// Adds ETag and Vary: Accept-Encoding; 304 with no body when If-None-Match
// names the tag (the stream is never read), else the stream, gzip-compressed
// piece by piece when accepted (Content-Encoding: gzip).
Reply conditional_stream_reply(const Request& request, const std::string& tag, Reply reply);

}  // namespace kestrel::serve
