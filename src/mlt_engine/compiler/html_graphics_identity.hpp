#pragma once
// Every file a graphic document can load from its folder, with what the file
// system says about each: the bake key covers them, so an edit anywhere in
// the folder makes a new bake, and a bake in progress notices a changed file.
// Other HTML documents beside the graphic are left out, so a sibling page
// never changes this graphic's identity.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

struct FileTime {
    std::int64_t secs = 0;
    std::int64_t nanos = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// One file's length, modification time and status-change time, links
// followed.
struct Stamp {
    std::uint64_t len = 0;
    FileTime modified;
    FileTime changed;
    friend bool operator==(const Stamp&, const Stamp&) = default;

    // "Stamp { len: …, modified: …, changed: … }", deterministic.
    std::string diagnostic() const;
};

// Nothing when the file cannot be stat'ed; `error` then says why.
std::optional<Stamp> read_stamp(const std::filesystem::path& path, std::error_code& error);

struct Resources {
    // Sorted by path, component by component; paths as met while walking.
    std::vector<std::pair<std::filesystem::path, Stamp>> files;

    // Walks the document's folder; fails with "graphic has no folder" for a
    // path without a parent, or with the walk's I/O error.
    static Result<Resources> read(const std::filesystem::path& document);
    // False when any recorded file is gone or stamps differently now. Files
    // added since are not noticed.
    static bool is_current(const Resources& resources);
    // The identity bytes: NUL "tavik-resources-v1" NUL, then for each file
    // its UTF-8 path, NUL, its stamp's diagnostic text, NUL.
    static void append_key(const Resources& resources, std::string& buffer);
};

// The recursive walk behind Resources::read: `visited` holds the canonical
// folders already listed, which stops link cycles.
Result<void> collect(const std::filesystem::path& path, const std::filesystem::path& document,
                     std::set<std::filesystem::path>& visited,
                     std::vector<std::pair<std::filesystem::path, Stamp>>& list);

}  // namespace tavik::mlt_engine::compiler::html_graphics
