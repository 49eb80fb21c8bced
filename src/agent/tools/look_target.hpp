#pragma once
// What a look names: one free-text query turned into the file to look at,
// how frames of it are labelled, its kind, timing and where it came from.
// A media-bin item comes first (by id, file name, or a unique part of a
// file name); failing that, the project's AI-studio results, clips and
// overlay composites of that id. Reads the project and its canvas files;
// writes nothing.
//
//   auto resolving = look_target::resolve_look_target(env, "shot-3");
//   Result<look_target::LookResolution> found = co_await std::move(resolving);
//   // a LookTarget, or a LookRefusal whose message goes back to the model

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "types/media_kind.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::look_target {

inline constexpr std::string_view kUserImported = "user_imported";
inline constexpr std::string_view kTavikGenerated = "tavik_generated";
inline constexpr std::string_view kHtmlCompositionCodec = "html-composition";

struct LookTarget {
    std::string path;
    std::string name;
    std::string label;
    types::MediaKindValue kind = types::MediaKindValue::Other;
    double duration = 0;
    std::optional<double> fps;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool html_composition = false;
    std::string_view provenance = kUserImported;
    // (picture, label) of each picture a generated still was made from.
    std::vector<std::pair<std::string, std::string>> references;
};

// A message for the model, answered as a normal result's `error`.
struct LookRefusal {
    std::string message;
};

using LookResolution = std::variant<LookTarget, LookRefusal>;

// The personal AI-studio workspace documents of the open project that the
// current account may see; none when the project has no id or the
// catalogue, the account scope or the listing fails.
using PersonalDocuments = std::function<runtime::Task<std::optional<std::vector<nlohmann::json>>>()>;

struct LookEnv {
    platform::AppHandle* app = nullptr;  // holds the render engine that probes generated videos
    std::shared_ptr<state::app::AppState> state;
    // Unset: no personal document is searched, only the project's canvas.
    PersonalDocuments personal_documents;
};

// The target of a bin item: offline items are refused; an unknown
// extension with a video codec is a video when the item lasts, else a
// picture.
LookResolution target_from_item(const types::MediaItem& item);

// The query arrives trimmed. Errors of the handle resolver other than its
// refusals, and a failed probe of a generated video, are application
// errors.
runtime::Task<Result<LookResolution>> resolve_look_target(LookEnv env, std::string query);

}  // namespace tavik::commands::agent_tools::look_target
