#pragma once
// The agent's IPC commands that are not tool calls: a look sheet of a media
// file for the page's own display (`agent_look_sheet`), applying a change
// list the user approved (`agent_apply_changes`) and saving a local document
// from the chat (`agent_save_local_document_cmd`). Each decides only what is
// here; the work is done by the services it is given, so that the decisions
// can be held apart from them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::commands::agent_tools {

// One look sheet: the sheet picture's path and the moments (seconds) it
// shows, in order.
struct LookSheet {
    std::string path;
    std::vector<double> moments;
};

struct FrontEndServices {
    // The media at a path, as the engine probes it.
    std::function<runtime::Task<Result<types::MediaItem>>(std::string path)> load_source;
    // The look sheets of the media.
    std::function<runtime::Task<Result<std::vector<LookSheet>>>(types::MediaItem media, std::string path)> video_look;
    // The media's shot list record, when there is one.
    std::function<runtime::Task<std::optional<nlohmann::json>>(std::string path)> shot_list;
    // apply_changes of a staged change list: its result record unchanged.
    std::function<runtime::Task<Result<nlohmann::json>>(nlohmann::json request)> apply_changes;
    // The root of the session's workspace.
    std::function<runtime::Task<Result<std::filesystem::path>>()> workspace_root;
    // local_documents::create: its result text.
    std::function<runtime::Task<Result<std::string>>(std::string name, std::string text)> create_document;
};

// One label per moment: "HH:MM:SS:FF" counting frames at the rate rounded
// to a whole number (at least 1) when the rate is a positive normal number,
// else the seconds with two decimals and "s". The sign is dropped.
std::vector<std::string> look_labels(const std::vector<double>& moments, std::optional<double> fps);

// {"labels", "moments", "path", "shots"} of the first sheet; Internal "video
// look returned no picture" without one.
runtime::Task<Result<nlohmann::json>> look_sheet_answer(const FrontEndServices& services, std::string path);

// The created document's result text, after checking that the session's
// workspace root (as UTF-8 text) is `expected_root` byte for byte:
// AgentToolRejected "active project changed" otherwise, before anything is
// written.
runtime::Task<Result<std::string>> save_local_document(const FrontEndServices& services, std::string name,
                                                       std::string text, std::string expected_root);

// The request handed on; the result passes back unchanged.
runtime::Task<Result<nlohmann::json>> apply_changes_front(const FrontEndServices& services, nlohmann::json request);

// What a service answers until its subsystem is part of the build.
TavikError not_built(std::string_view what);

Result<void> register_front_end_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_tools
