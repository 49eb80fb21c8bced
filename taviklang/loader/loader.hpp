#pragma once
// Loads a document split over several files: the root file, then every file
// its `include` lines name, recursively, merged into one tree whose included
// blocks follow the root's own.
//
//   auto file = load_file("/projects/demo/project.tavik", {256, 16});
//
// Included files must lie inside the root file's folder once links and ".."
// are resolved: a document from elsewhere cannot reach other files.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "taviklang/ast/document.hpp"
#include "taviklang/language_error.hpp"

namespace taviklang::loader {

struct LoadLimits {
    std::uint32_t max_files = 256;  // distinct files read and parsed
    std::uint8_t max_depth = 16;    // include nesting below the root
};

// Each file read is refused beyond this size.
inline constexpr std::uintmax_t kMaxFileBytes = 64u * 1024u * 1024u;

// Every include followed, repeats included, counts against this many per
// allowed file, so repeated includes cannot multiply the blocks without end.
inline constexpr std::uint64_t kExpansionsPerFile = 16;

std::expected<ast::TavikFile, error::TavikError> load_file(const std::filesystem::path& path,
                                                           const LoadLimits& limits);

}  // namespace taviklang::loader
