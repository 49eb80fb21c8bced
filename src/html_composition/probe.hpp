#pragma once
// What importing an HTML graphic learns from its file before any page runs.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "html_composition/engine.hpp"

namespace tavik::html_composition {

// Larger documents are refused rather than read whole.
inline constexpr std::uintmax_t kMaxProbeBytes = 4 * 1024 * 1024;

// What the composition's root declares.
using ImportProbe = CompositionInfo;

// Nothing for a file whose extension is not `htm` or `html` (any case).
// Otherwise the root's `data-duration`, `data-fps`, `data-width` and
// `data-height`. Io "Cannot read HTML composition {}: {}" for a file that
// cannot be read or is not UTF-8; EditRejected
// "html_composition_too_large: maximum 4 MiB ({path})" for one larger than
// 4 MiB and "html_composition_invalid_contract: … ({path})" for one that is
// no composition.
Result<std::optional<CompositionInfo>> probe_for_import(const std::filesystem::path& document);

// probe_for_import with every error turned into nothing.
std::optional<CompositionInfo> probe(const std::filesystem::path& document);

}  // namespace tavik::html_composition
