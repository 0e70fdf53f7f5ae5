#pragma once
// Streaming gzip decompression with a ceiling on the output, so a small
// compressed file can never expand without bound (a "gzip bomb").

#include <cstdint>
#include <functional>
#include <string_view>

#include "util/error.hpp"

namespace kestrel::util {

// Receives decompressed bytes piece by piece; an error stops the stream.
using ByteSink = std::function<Status(std::string_view)>;

// Reads gzip data from the open file descriptor `fd` to its end (every member
// of a multi-member file) and hands the decompressed bytes to `sink`. Fails
// with "not a valid gzip stream" on corrupt or cut-off data, with "expands
// beyond the limit of {n} MiB" as soon as the output would pass `limit` bytes,
// with the read error, or with the sink's own error.
Status gunzip_fd(int fd, std::uint64_t limit, const ByteSink& sink);

}  // namespace kestrel::util
