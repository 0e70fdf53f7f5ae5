#pragma once
// Records held back until their writer knows whether to show them: in memory
// up to a few MiB, then in an unlinked temporary file, so holding back the
// output of a long run costs no memory that grows with it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace kestrel::util {

class Spool {
public:
    // `memory_limit`: bytes kept in memory before the records move to a file.
    explicit Spool(std::size_t memory_limit = std::size_t{4} << 20);

    // Appends one record: a tag byte and any bytes.
    void append(char tag, std::string_view text);

    // Hands every record back in the order appended. Fails only when the
    // temporary file cannot be read back.
    util::Status replay(const std::function<void(char, std::string_view)>& each);

private:
    void spill();

    std::size_t m_limit;
    std::string m_buffer;  // records not yet in the file
    UniqueFd m_file;       // the temporary file, once the buffer outgrew the limit
    bool m_spill_failed = false;
};

}  // namespace kestrel::util
