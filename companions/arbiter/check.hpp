#pragma once
// `arbiter check`: compares a chip's symbol, footprint, their per-origin
// copies and the datasheet's pin table, and leaves the verdict in
// `<MPN>-arbiter.result.json`.

#include <filesystem>

namespace kestrel::arbiter {

struct CheckOptions {
    std::filesystem::path dir;
    bool json_only = false;  // no summary line on standard output
};

// Process exit statuses, also written as the record's `exit_code`.
constexpr int k_exit_agree = 0;  // golden and golden_with_variants
constexpr int k_exit_usage = 2;
constexpr int k_exit_divergent = 3;
constexpr int k_exit_unrecoverable = 4;

// Runs one check and returns the exit status. Only a chip folder that cannot
// hold a result (no usable name, missing, not writable) is reported on
// standard error instead of in the result file.
int run_check(const CheckOptions& options);

}  // namespace kestrel::arbiter
