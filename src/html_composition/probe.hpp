#pragma once
// What importing an HTML graphic learns from its file before any page runs.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "error.hpp"

namespace tavik::html_composition {

// Larger documents are refused rather than read whole.
inline constexpr std::uintmax_t kMaxProbeBytes = 4 * 1024 * 1024;

// What the composition's root declares.
struct ImportProbe {
    double duration_secs = 0;
    double fps = 30;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Nothing for a file whose extension is not `htm` or `html` (any case).
// Otherwise the root's `data-duration`, `data-fps`, `data-width` and
// `data-height`. Io "Cannot read HTML composition {}: {}" for a file that
// cannot be read, is larger than 4 MiB or is not UTF-8; EditRejected
// "html_composition_invalid_contract: …" for one that is no composition.
Result<std::optional<ImportProbe>> probe_for_import(const std::filesystem::path& document);

}  // namespace tavik::html_composition
