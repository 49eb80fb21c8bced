#pragma once
// The confinement of every project-relative path a model sends to the
// project's managed `.tavik/` folder, and the size limit of the files the
// text tools read and write.
//
// `canonicalize_tavik_path` checks a path by name and gives the messages the
// model reads. A check by name cannot stop a link that is swapped into the
// folder between the check and the open, so the tools then open, create
// and rename only through `SandboxFolder`, a descriptor of the folder with
// which the kernel refuses any resolution that leaves it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::agent_tools::sandbox {

inline constexpr std::uint64_t kMaxFileBytes = 1'048'576;
inline constexpr std::size_t kMaxComponents = 16;

// The absolute path of `rel` inside `<root>/.tavik` (the file need not
// exist), links resolved. AgentToolRejected "absolute path not allowed: {}",
// "parent-dir (..) not allowed: {}", "path too deep ({}): {}" or "path
// escapes .tavik/: {}".
Result<std::filesystem::path> canonicalize_tavik_path(const std::filesystem::path& root, std::string_view rel);

// AgentToolRejected "file too large ({} bytes, max 1048576)" above 1 MiB.
Result<void> check_file_size(std::uint64_t bytes);

// `rel` without its "." components, as opened below the folder (call after
// `canonicalize_tavik_path` accepted it).
std::filesystem::path plain_relative(std::string_view rel);

// The escape refusal for `rel`, also given when the kernel refuses an open
// that would have left the folder.
TavikError escapes(std::string_view rel);

// `<root>/.tavik` held open.
class SandboxFolder {
public:
    // Io "open {}: {}" when the folder cannot be opened.
    static Result<SandboxFolder> open(const std::filesystem::path& root);
    int fd() const { return fd_.get(); }

private:
    explicit SandboxFolder(utils::UniqueFd fd) : fd_(std::move(fd)) {}
    utils::UniqueFd fd_;
};

// Whether an error number from a confined open means the path left the
// folder (a link leading out or a magic link).
bool is_escape_errno(int error);

}  // namespace tavik::commands::agent_tools::sandbox
