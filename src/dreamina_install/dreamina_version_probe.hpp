#pragma once
// Runs a freshly downloaded tool once to ask its version, before it is put
// in place: stdin empty, stdout captured up to a cap, stderr discarded, and
// the child killed and reaped when it outlives the time limit.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavik::dreamina {

// The captured output, or "the downloaded Dreamina CLI could not start: …",
// "the downloaded Dreamina CLI did not answer", "Dreamina version output: …"
// or "Dreamina version process: …". The exit status is not examined.
std::expected<std::string, std::string> probe_version_output(
    const std::filesystem::path& program, const std::optional<std::filesystem::path>& state_dir,
    std::chrono::milliseconds limit);

}  // namespace tavik::dreamina
