#pragma once
// Copying one media file into a project folder as an independent file, and
// the byte and location tests that import, open and the bin mirror use to
// decide whether a path already is a copy held by the project.
//
// A copy goes through a staging file in `.tavik/cache/import` that one
// rename puts in place, so a destination is either as before or whole.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project::import_copy {

inline constexpr std::size_t kCompareChunk = 65536;

struct CopyMediaIntoProjectFolderRequest {
    std::string project_root;
    std::string destination_relative_dir;  // empty: the project root
    std::string source_path;
    std::string desired_file_name;  // only made safe, never trusted
    bool reuse_identical = false;

    friend bool operator==(const CopyMediaIntoProjectFolderRequest&,
                           const CopyMediaIntoProjectFolderRequest&) = default;
};

struct CopyMediaIntoProjectFolderResult {
    std::string absolute_path;
    std::string relative_path;
    std::string file_name;
    bool restored_from_quarantine = false;
    // A file was created for this request (not an identical one reused).
    // For the importing code only: no part of the command's answer.
    bool made_new_file = false;

    friend bool operator==(const CopyMediaIntoProjectFolderResult&,
                           const CopyMediaIntoProjectFolderResult&) = default;
};

// Fills `chunk` (kCompareChunk bytes) from `fd` as far as the file allows;
// retried when a signal interrupts. 0 only at the end of the file.
std::expected<std::size_t, std::error_code> fill_chunk(int fd, std::span<char> chunk);

// Both paths (links followed) are regular files of one size holding the
// same bytes; every failure counts as false. Sizes are compared before any
// byte is read, one file reached twice answers without reading.
bool same_file_contents(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` lies inside the project folder and outside its `.tavik` (both
// resolved on disk; a path that leads with neither spelling of the root is
// refused without touching the disk).
bool is_project_copy(const std::filesystem::path& project_root, const std::filesystem::path& path);

// `path` (resolved when it can be) lies inside the project's `.tavik`.
bool is_in_sidecar(const std::filesystem::path& project_root, const std::filesystem::path& path);

namespace detail {
std::optional<std::string> bin_copy_among(std::span<const std::string* const> file_paths,
                                          const std::filesystem::path& source,
                                          const std::filesystem::path& project_root);
}  // namespace detail

// Among the media items (a list, or a map of them by id) whose file is a
// project copy holding the same bytes as `source`, and is another file
// than `source` unless `source` itself is a project copy: the smallest path
// in component order, whatever the order of the items; none when none.
template <class Items>
std::optional<std::string> bin_copy_with_same_bytes(const Items& items, const std::filesystem::path& source,
                                                    const std::filesystem::path& project_root) {
    std::vector<const std::string*> paths;
    for (const auto& element : items) {
        if constexpr (requires { element.second.file_path; }) {
            paths.push_back(&element.second.file_path);
        } else {
            paths.push_back(&element.file_path);
        }
    }
    return detail::bin_copy_among(paths, source, project_root);
}

// Copies `source` into a fresh staging file of `project_root` (a clone where
// the file system offers one, else an in-kernel or byte copy; permission
// bits kept), then renames it onto `destination`, replacing what is there.
// The staging file never outlives a failure. A failed copy writes the audit
// line "import-copy-failed" and answers CloudFileUnavailable (a timeout, as
// an online-only file gives), DiskFull or Io. Answers the bytes copied.
Result<std::uint64_t> staged_copy(const std::filesystem::path& project_root, const std::filesystem::path& source,
                                  const std::filesystem::path& destination);

// The blocking part of the command, under the folder's workspace lock.
Result<CopyMediaIntoProjectFolderResult> copy_media_into_project_folder_inner(
    const CopyMediaIntoProjectFolderRequest& request);

// The command's body for one window: checks that `project_root` is the
// folder open there, answers an identical project file when allowed, else
// copies on the blocking pool.
runtime::Task<Result<CopyMediaIntoProjectFolderResult>> copy_media_into_project_folder_for_state(
    state::app::AppState& state, CopyMediaIntoProjectFolderRequest request);

Result<void> register_import_copy_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::import_copy

template <>
struct tavik::json::Codec<tavik::commands::project::import_copy::CopyMediaIntoProjectFolderRequest>
    : tavik::json::Record<tavik::commands::project::import_copy::CopyMediaIntoProjectFolderRequest,
                          "CopyMediaIntoProjectFolderRequest"> {
    using T = tavik::commands::project::import_copy::CopyMediaIntoProjectFolderRequest;
    static constexpr auto fields = std::tuple{
        field<"project_root">(&T::project_root),
        field<"destination_relative_dir">(&T::destination_relative_dir).with_default(),
        field<"source_path">(&T::source_path),
        field<"desired_file_name">(&T::desired_file_name),
        field<"reuse_identical">(&T::reuse_identical).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project::import_copy::CopyMediaIntoProjectFolderResult>
    : tavik::json::Record<tavik::commands::project::import_copy::CopyMediaIntoProjectFolderResult,
                          "CopyMediaIntoProjectFolderResult"> {
    using T = tavik::commands::project::import_copy::CopyMediaIntoProjectFolderResult;
    static constexpr auto fields = std::tuple{
        field<"absolute_path">(&T::absolute_path),
        field<"relative_path">(&T::relative_path),
        field<"file_name">(&T::file_name),
        field<"restored_from_quarantine">(&T::restored_from_quarantine),
    };
};

// Compiled once, in import_copy.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::import_copy::CopyMediaIntoProjectFolderRequest);
TAVIK_JSON_EXTERN(tavik::commands::project::import_copy::CopyMediaIntoProjectFolderResult);
