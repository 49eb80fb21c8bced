#pragma once
// The guarded file primitives of the local model library's folders: no
// symbolic link at a file the library reads or writes, reads capped at their
// limit, and atomic writes through an exclusive 0600 staging file that is
// synced, renamed over the destination and followed by a folder sync.
//
// The package store and the local task journal share these steps; they
// differ only in the texts they answer and in the staging file's prefix,
// which `GuardedFileTexts` carries.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::local_models {

struct GuardedFileTexts {
    // A symbolic link where a file is read or written.
    std::string_view linked;
    // Before the path and the system's text when the open for reading fails;
    // empty: the system's text alone.
    std::string_view open_failed_prefix;
    // A non-regular file, or one over the limit by its size.
    std::string_view not_regular_or_too_large;
    // A file that grew over the limit while it was read.
    std::string_view too_large;
    // A destination without a parent folder.
    std::string_view no_parent;
    // The staging file is `{staging_prefix}{uuid}.tmp` beside the destination.
    std::string_view staging_prefix;
    // Before the system's text when the staging file cannot be created, and
    // when the rename into place fails; empty: the system's text alone.
    std::string_view create_failed_prefix;
    std::string_view publish_failed_prefix;
};

// `texts.linked` for a symbolic link; a missing path is accepted.
std::expected<void, std::string> reject_link_with(const std::filesystem::path& path,
                                                  const GuardedFileTexts& texts);
// The whole regular file, never reading more than `limit` + 1 bytes.
std::expected<std::string, std::string> read_bounded_with(const std::filesystem::path& path,
                                                          std::uint64_t limit,
                                                          const GuardedFileTexts& texts);
// On failure the destination keeps its old content and the staging file is
// gone, except when only the final folder sync fails.
std::expected<void, std::string> write_atomic_with(const std::filesystem::path& path, std::string_view bytes,
                                                   const GuardedFileTexts& texts);

}  // namespace tavik::local_models
