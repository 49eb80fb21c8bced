#pragma once
// The page's list of timeline-extend jobs, kept in the project folder. The
// back end does not read the list: it checks that the text is JSON of a
// bounded size and stores it byte for byte, always in the project the page
// believes is open.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::timeline_extend_jobs {

inline constexpr std::size_t kMaxListBytes = 262144;

// root / .tavik / timeline / timeline-extends.json
std::filesystem::path jobs_file_for_root(const std::filesystem::path& root);

// Io with the error's display text.
TavikError io_error(const std::error_code& error);

// Both roots canonicalised: the active one when they are the same folder;
// EditRejected "project changed while saving a timeline extend" when not;
// Io when either cannot be canonicalised.
Result<std::filesystem::path> canonical_active_root(const std::filesystem::path& active,
                                                    const std::filesystem::path& expected);

// Stores `content` atomically under the window's lifecycle lock.
runtime::Task<Result<void>> write_jobs(std::shared_ptr<state::app::AppState> state, std::string content,
                                       std::string expected_root);

// The stored text; none when no project is open or nothing was stored.
runtime::Task<Result<std::optional<std::string>>> read_jobs(std::shared_ptr<state::app::AppState> state,
                                                            std::string expected_root);

// Binds `write_timeline_extend_jobs` and `read_timeline_extend_jobs`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::timeline_extend_jobs
