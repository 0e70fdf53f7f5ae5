#include "util/gzip.hpp"

#include <unistd.h>
#include <cerrno>
#include <string>

#include <zlib.h>

namespace kestrel::util {

namespace {

constexpr size_t k_chunk = 64 * 1024;

// Owns the inflate state so every return path ends it.
struct Inflater {
    z_stream z{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&z, 15 + 16) == Z_OK; }  // 15 + 16: gzip wrapper only
    ~Inflater() {
        if (ready) {
            inflateEnd(&z);
        }
    }
};

}  // namespace

Status gunzip_fd(int fd, std::uint64_t limit, const ByteSink& sink) {
    Inflater inf;
    if (!inf.ready) {
        return Error("starting gzip decompression failed");
    }
    std::string in(k_chunk, '\0');
    std::string out(k_chunk, '\0');
    std::uint64_t produced = 0;
    bool member_done = false;  // at the end of a member, waiting to see whether another follows
    bool any_input = false;
    for (;;) {
        ssize_t n = ::read(fd, in.data(), in.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error(errno_message("reading", errno));
        }
        if (n == 0) {
            break;
        }
        any_input = true;
        inf.z.next_in = reinterpret_cast<Bytef*>(in.data());
        inf.z.avail_in = static_cast<uInt>(n);
        // Inflate until this input is used up and no output is left pending.
        do {
            if (member_done) {
                // Another member follows the last one's trailer.
                if (inflateReset(&inf.z) != Z_OK) {
                    return Error("not a valid gzip stream");
                }
                member_done = false;
            }
            inf.z.next_out = reinterpret_cast<Bytef*>(out.data());
            inf.z.avail_out = static_cast<uInt>(out.size());
            int rc = inflate(&inf.z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                return Error("not a valid gzip stream");
            }
            size_t got = out.size() - inf.z.avail_out;
            produced += got;
            if (produced > limit) {
                return Error("expands beyond the limit of " + std::to_string(limit >> 20) + " MiB");
            }
            if (got > 0) {
                if (Status st = sink(std::string_view(out.data(), got)); !st) {
                    return st;
                }
            }
            if (rc == Z_STREAM_END) {
                member_done = true;
                if (inf.z.avail_in == 0) {
                    break;
                }
            } else if (rc == Z_BUF_ERROR) {
                break;  // no progress without more input
            }
        } while (inf.z.avail_in > 0 || inf.z.avail_out == 0);
    }
    if (!any_input || !member_done) {
        return Error("not a valid gzip stream");
    }
    return {};
}

}  // namespace kestrel::util
