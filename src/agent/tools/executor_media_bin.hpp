#pragma once
// The agent's media bin runners: find_media over the semantic search,
// import_media over the bin's import (files, and web video links downloaded
// first), each answering one result text with its error flag.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor_media.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::executor_media {

// Downloads one web video link to a local file: its path, or the failure
// message.
using LinkDownloader = std::function<runtime::Task<std::expected<std::string, std::string>>(std::string link)>;

// The downloader of this build. No web video downloader is part of it, so
// every link fails with "the video could not be downloaded: …".
LinkDownloader builtin_link_downloader();

// Imports absolute file paths into the media bin, into the bin folder named
// `folder` when given (created when there is none of that name). Answers
// {"imported": [imported_json…, with "levels" for sound-only files],
// "failures": [{"error", "path"}…]} plus "folder" (as given) and
// "folder_id" when a folder was named: the top-level bin of that trimmed
// name in any ASCII case, made when there is none; a blank name files
// nothing and says so in "folder_move_failures". Each file is imported on
// its own at the bin root; making the bin and moving the items into it is
// then one undo step "Import to Bin". AgentToolRejected
// "import_media: paths is empty" and "import_media imported nothing — {}".
// `project_root` is the folder of the project the call started in: when the
// window has switched to another project since, nothing is made or imported.
// Paths are judged where their links lead: inside that folder any file the
// bin takes; outside it no hidden file or folder ("hidden file or folder
// outside the project: {}") and only what the media probe reads as video,
// audio or a still ("outside the project only video, audio and image files
// are imported: {}"); such files enter the bin by their resolved path.
runtime::Task<Result<std::string>> import_media_files(platform::AppHandle& app,
                                                      std::shared_ptr<state::app::AppState> state,
                                                      std::vector<std::string> paths, std::optional<std::string> folder,
                                                      std::optional<std::string> project_root);

// `import_media`: files and links in one answer; links are downloaded one
// after the other and imported first (into "Web videos" unless a folder is
// given), the files second. The error flag is on exactly when nothing was
// imported.
runtime::Task<ToolResult> run_import_media(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           std::string args, LinkDownloader download);

// `find_media` as the dispatcher runs it: argument text in, the search's
// answer or an error object out.
runtime::Task<ToolOutcome> run_find_media(ToolCall call);
runtime::Task<ToolOutcome> run_import_media_call(ToolCall call);

}  // namespace tavik::commands::agent_tools::executor_media
