// The test binary starts the way kestrel does: a child that stops reading the
// input a test feeds it must not end the whole run.

#include "util/process.hpp"

namespace {

const bool k_sigpipe_ignored = (kestrel::util::ignore_sigpipe(), true);

}  // namespace
