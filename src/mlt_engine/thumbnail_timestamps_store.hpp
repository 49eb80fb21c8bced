#pragma once
// Presentation-time index files kept between runs: "{key}.pti" in the
// per-user cache ($XDG_CACHE_HOME/tavik/presentation_index, 0700), where the
// key is the source file's identity key, so a changed file gets a new index.
//
// Layout, little-endian: "TAVIKPTI", version 1 (u32), count n (u32, at most
// 2,097,152), then n times in milliseconds (u32); exactly 16 + 4n bytes. A
// count of 0 records that the file has no usable timestamps.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik-mlt/thumbnail_timestamps.hpp"

namespace tavik::mlt_engine::store {

inline constexpr std::string_view kIndexMagic = "TAVIKPTI";
inline constexpr std::uint32_t kIndexVersion = 1;
inline constexpr std::uint32_t kMaxIndexCount = 2'097'152;

// The private folder index files live in, made 0700 on first use; none
// when the user's cache folder cannot be made.
std::optional<std::filesystem::path> default_index_folder();

// The bytes of an index file; none writes a count of 0.
std::string encode_index(const PresentationTimeIndex* index);

struct Entry {
    std::filesystem::path path;

    // None when the source's identity key cannot be computed (missing or
    // unreadable file) or there is no index folder.
    static std::optional<Entry> for_source(const std::filesystem::path& source);
    static std::optional<Entry> for_source_in(const std::filesystem::path& source, const std::filesystem::path& folder);

    struct Loaded {
        bool found = false;
        std::shared_ptr<const PresentationTimeIndex> index;  // none with found: no usable timestamps
    };
    // Anything but an exact, valid file is not found.
    Loaded load() const;
    // Published atomically through an exclusively created temporary; a
    // failure is logged and otherwise ignored.
    void save(const PresentationTimeIndex* index) const;
};

}  // namespace tavik::mlt_engine::store
