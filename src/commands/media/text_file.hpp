#pragma once
// Project text files (notes, subtitles, data and markup files): reading and
// writing them for the page's editor with a digest check and an undo entry.
// Which files count as text, the inline editor's size limit and the atomic
// replacement every writer goes through are text_file_replace.hpp. The
// watcher of the text file open in a window's editor, which writers tell of
// their own writes, is state/text_file_watcher.hpp.
//
// The page and the agent reach files only through the open project: a path
// is read, written or watched only when its canonical form lies inside the
// project folder (outside its managed `.tavik/` folder) or is the file of
// one of the project's media items. With no project open no path passes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/text_file_replace.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/text_file_watcher.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media {

// EditRejected "cannot read or write files inside the project's .tavik/
// directory: {path}" when the path, made canonical, lies in the managed
// folder of the window's project, or when any component of the path as
// given is `.tavik`. With no project open nothing is refused here.
runtime::Task<Result<void>> assert_outside_workspace_tavik(state::app::AppState& state,
                                                           std::filesystem::path path);

// The canonical form of `path` when the window may touch it: inside the
// open project's folder (outside `.tavik/`) or the file of one of its media
// items. A path that does not exist yet is made canonical through its
// folder. EditRejected "no project is open; text files are reached only
// inside a project: {path}" or "text file is outside the open project:
// {path}" otherwise.
runtime::Task<Result<std::filesystem::path>> confine_to_project(state::app::AppState& state,
                                                                std::filesystem::path path);

// The bodies of `read_text_file` and `write_text_file`, for the page and
// for the agent's document tools.
runtime::Task<Result<std::string>> read_text_file_inner(std::shared_ptr<state::app::AppState> state,
                                                        std::string path);
runtime::Task<Result<std::int64_t>> write_text_file_checked_inner(std::shared_ptr<state::app::AppState> state,
                                                                  std::string path, std::string content,
                                                                  std::optional<std::string> expected_sha256);

namespace text_file {
// `read_text_file`, `write_text_file`, `watch_text_file`, `unwatch_text_file`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);
}  // namespace text_file

}  // namespace tavik::commands::media
