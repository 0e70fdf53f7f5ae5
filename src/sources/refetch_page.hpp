#pragma once
// The page a re-fetch opens: the ladder rung a `--source` names and that
// rung's page for the MPN.

#include <string>

#include "bridge/refetch.hpp"
#include "util/error.hpp"

namespace kestrel::sources {

// Lower-cases `source` and reads it as a ladder slug (other names accepted),
// then builds the rung's page for `mpn` (spaces as %20). Fails with "unknown
// source slug \"{source}\"" or, for the manufacturer rung of an MPN whose
// maker is not recognised, with the manufacturer table's error.
util::Result<bridge::ResolvedSource> refetch_page(const std::string& source, const std::string& mpn);

}  // namespace kestrel::sources
