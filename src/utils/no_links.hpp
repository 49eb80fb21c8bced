#pragma once
// Files reached without following symbolic links. A project folder can come
// from anywhere (a download, a shared drive): a link planted inside it, say
// `.tavik/cache/thumbnails -> ~/.ssh`, must not redirect what tavik writes
// or serves. Checking a path and then opening it by name leaves a gap in
// which a component can be swapped for a link, so these work on
// descriptors: each folder is opened from its parent with O_NOFOLLOW, and a
// file is opened with no link allowed anywhere in its path.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/unique_fd.hpp"

namespace tavik::utils::no_links {

// The folder `relative` below `root`, each of its components opened from the
// one before without following a link (a link or a non-folder fails with
// ELOOP or ENOTDIR). `root` itself is opened as named: the user chose it.
// With `create`, missing components are made (0777 minus the umask).
// `relative` must be a plain relative path (no "..", no root). The failure
// is an errno value.
std::expected<UniqueFd, int> open_folder_below(const std::filesystem::path& root,
                                               const std::filesystem::path& relative, bool create);

// Replaces `name` in `folder` by `bytes` in one step: a fresh temporary,
// made exclusively and never through a link, is filled, synced and renamed
// over `name`. On failure `name` is unchanged and the temporary is gone.
std::expected<void, int> replace_file_at(int folder, const std::string& name, std::string_view bytes);

// `replace_file_at` in the folder `relative` below `root`, made first with
// no link followed (see `open_folder_below`).
std::expected<void, int> replace_file_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                                            const std::string& name, std::string_view bytes);

// `path` (absolute) opened read-only, refused (ELOOP) when any component of
// it is a symbolic link at the moment of the open. A pipe or device is opened
// without blocking (O_NONBLOCK stays set), so the caller can look at what it
// opened before it reads.
std::expected<UniqueFd, int> open_read_only(const std::filesystem::path& path);

}  // namespace tavik::utils::no_links
