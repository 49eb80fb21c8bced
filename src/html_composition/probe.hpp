#pragma once
// What importing an HTML graphic learns from its file before any page runs.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "error.hpp"

namespace tavik::html_composition {

struct ImportProbe {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};

// Reads the document's root attributes; the size is present when the root
// declares it. Fails with an I/O error when the file cannot be read.
Result<ImportProbe> probe_for_import(const std::filesystem::path& document);

}  // namespace tavik::html_composition
