#pragma once
// Files reached only from below one folder. A tool that confines a model's
// paths to a folder cannot check a path and then open it by name: a link
// swapped in meanwhile would lead out. These open every file and folder
// from a descriptor of the confining folder with openat2(RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS), so the kernel refuses (EXDEV, ELOOP) any
// resolution that would leave it at the moment of the open. Links that stay
// inside still work.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/unique_fd.hpp"

namespace tavik::utils::beneath {

// The confining folder itself, opened as named (the caller chose it).
std::expected<UniqueFd, int> open_base(const std::filesystem::path& folder);

// `relative` below `base` with `flags` (O_CLOEXEC is added) and `mode` for a
// created file. `relative` must be a plain relative path; an empty one or
// "." opens the base again.
std::expected<UniqueFd, int> open_at(int base, const std::filesystem::path& relative, int flags, mode_t mode = 0);

// The folder `relative` below `base`; with `create`, each missing component
// is made from the one before it (0777 minus the umask), never through a
// link that leaves that component.
std::expected<UniqueFd, int> open_folder(int base, const std::filesystem::path& relative, bool create);

// A regular file's whole bytes, when it is no longer than `max_bytes`
// (EFBIG otherwise, before anything is read). A pipe or device is refused
// (EINVAL) without blocking.
std::expected<std::string, int> read_file(int base, const std::filesystem::path& relative, std::uintmax_t max_bytes);

// The bytes of the regular file open at `fd`, with the same limit and
// refusals as `read_file`.
std::expected<std::string, int> read_all(int fd, std::uintmax_t max_bytes);

// Replaces the file `relative` below `base` by `bytes` in one step (fresh
// temporary, synced, renamed in its folder); with `create_folders` the
// missing folders on the way are made first.
std::expected<void, int> replace_file(int base, const std::filesystem::path& relative, std::string_view bytes,
                                      bool create_folders);

}  // namespace tavik::utils::beneath
