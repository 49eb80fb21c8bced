#pragma once
// Diagnostics the page shows before a project is rewritten: how many
// `sequence` and `track` headers carry an unquoted name that is not a plain
// identifier, and whether the entry is an inline entry beside split
// sequence files it no longer includes.
//
//   LegacyUnquotedNameCounts counts = scan_workspace(root / ".tavik");

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "utils/json/json.hpp"

namespace tavik::commands::project {

// Every count saturates instead of wrapping.
struct LegacyUnquotedNameCounts {
    std::uint32_t sequence_count = 0;
    std::uint32_t track_count = 0;
    bool corrupt_split_entry = false;
    std::uint32_t orphan_sequence_count = 0;
    friend bool operator==(const LegacyUnquotedNameCounts&, const LegacyUnquotedNameCounts&) = default;
};

// (sequence headers, track headers) in timeline-language text; strings and
// "//" comments are skipped.
std::pair<std::uint32_t, std::uint32_t> count_legacy_unquoted_names_in_source(std::string_view text);

// Adds the counts of a `.tavik` file of at most 4 MiB; anything else, and
// every failure, is skipped silently.
void scan_tavik_file(const std::filesystem::path& path, LegacyUnquotedNameCounts& counts);

// The entry, the media index and the first 512 readable entries of
// `sequences/` of a .tavik folder. Blocking; never fails.
LegacyUnquotedNameCounts scan_workspace(const std::filesystem::path& sidecar);

}  // namespace tavik::commands::project

template <>
struct tavik::json::Codec<tavik::commands::project::LegacyUnquotedNameCounts>
    : tavik::json::Record<tavik::commands::project::LegacyUnquotedNameCounts, "LegacyUnquotedNameCounts"> {
    using T = tavik::commands::project::LegacyUnquotedNameCounts;
    static constexpr auto fields = std::tuple{
        field<"sequence_count">(&T::sequence_count), field<"track_count">(&T::track_count),
        field<"corrupt_split_entry">(&T::corrupt_split_entry),
        field<"orphan_sequence_count">(&T::orphan_sequence_count)};
};

// Compiled once, in open_diagnostics.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::LegacyUnquotedNameCounts);
