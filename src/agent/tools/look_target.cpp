#include "agent/tools/look_target.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "agent/tools/look_canvas.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/workspace_path.hpp"
#include "generation/v2v_mlt.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/project.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::look_target {

namespace fs = std::filesystem;
using types::MediaKind;
using types::MediaKindValue;

namespace {

constexpr std::string_view kSeveralWorkspaces =
    "Image matches more than one Workspace; use a composite id unique to the target Workspace";

// Where the file was found among the AI studio's outputs.
struct GeneratedFile {
    fs::path path;
    std::string label;
    std::string_view provenance = kTavikGenerated;
    bool result_file = false;  // a result still, whose references are listed
};

using CompositeFound = std::variant<std::monostate, GeneratedFile, LookRefusal>;

CompositeFound from_outcome(const std::optional<look_canvas::CompositeOutcome>& outcome, const std::string& query) {
    if (!outcome) return std::monostate{};
    if (const auto* failure = std::get_if<look_canvas::CompositeFailure>(&*outcome)) {
        return LookRefusal{failure->message};
    }
    return GeneratedFile{std::get<fs::path>(*outcome), fmt::format("Final composite {}", query), kTavikGenerated,
                         false};
}

// The composite of that id: in the one personal workspace document holding
// it, else on the project's own canvas. Several documents holding it is the
// model's choice to make, so it is refused.
runtime::Task<CompositeFound> find_composite(const LookEnv& env, const fs::path& root, const std::string& query) {
    if (!look_canvas::is_plain_file_stem(query)) co_return std::monostate{};
    std::optional<std::vector<nlohmann::json>> documents;
    if (env.personal_documents) {
        auto listing = env.personal_documents();
        documents = co_await std::move(listing);
    }
    if (documents) {
        std::vector<const nlohmann::json*> holding;
        for (const nlohmann::json& document : *documents) {
            if (look_canvas::graph_containing(document, query) != nullptr) holding.push_back(&document);
        }
        if (holding.size() >= 2) co_return LookRefusal{std::string(kSeveralWorkspaces)};
        if (holding.size() == 1) {
            co_return from_outcome(look_canvas::canvas_composite_result_in_document(root, *holding.front(), query),
                                   query);
        }
    }
    co_return from_outcome(look_canvas::canvas_composite_result(root, query), query);
}

std::optional<GeneratedFile> find_result_or_video(const fs::path& root, const std::string& query) {
    if (auto result = look_canvas::canvas_result_file(root, query)) {
        return GeneratedFile{*result, query, kTavikGenerated, true};
    }
    if (auto video = look_canvas::canvas_video_file(root, query)) {
        return GeneratedFile{video->first, query, look_canvas::origin_label(video->second), false};
    }
    return std::nullopt;
}

runtime::Task<Result<LookTarget>> generated_target(const LookEnv& env, const fs::path& root, GeneratedFile found,
                                                   std::string query) {
    LookTarget target;
    target.path = utils::lossy_utf8(found.path.native());
    target.name = std::move(query);
    target.label = std::move(found.label);
    target.kind = MediaKind::from_path(target.path);
    target.provenance = found.provenance;
    if (target.kind == MediaKindValue::Image && found.result_file) {
        for (auto& [picture, label] : look_canvas::canvas_result_references(root, found.path)) {
            target.references.emplace_back(utils::lossy_utf8(picture.native()), std::move(label));
        }
    }
    if (target.kind == MediaKindValue::Video) {
        std::shared_ptr<const mlt::MltRuntime> engine =
            env.app != nullptr ? env.app->managed().get<mlt::MltRuntime>() : nullptr;
        if (!engine) co_return std::unexpected(TavikError::internal("the MLT runtime is not available"));
        auto probing = v2v_mlt::load_v2v_source(std::move(engine), target.path);
        Result<types::MediaItem> probed = co_await std::move(probing);
        if (!probed) co_return std::unexpected(std::move(probed.error()));
        target.duration = probed->media_info.duration;
        target.fps = probed->media_info.fps;
        target.width = probed->media_info.width;
        target.height = probed->media_info.height;
    }
    co_return target;
}

}  // namespace

LookResolution target_from_item(const types::MediaItem& item) {
    if (item.is_offline) return LookRefusal{fmt::format("{} is offline: its file is missing from disk", item.file_name)};
    const types::MediaInfo& info = item.media_info;
    LookTarget target;
    target.path = item.file_path;
    target.name = item.file_name;
    target.label = item.clip_name && !item.clip_name->empty() ? *item.clip_name : item.file_name;
    target.kind = MediaKind::from_path(item.file_path);
    if (target.kind == MediaKindValue::Other && !info.codec_video.empty()) {
        target.kind = info.duration > 0 ? MediaKindValue::Video : MediaKindValue::Image;
    }
    target.duration = info.duration;
    target.fps = info.fps;
    target.width = info.width;
    target.height = info.height;
    target.html_composition = info.codec_video == kHtmlCompositionCodec;
    target.provenance = kUserImported;
    return target;
}

runtime::Task<Result<LookResolution>> resolve_look_target(LookEnv env, std::string query) {
    if (!env.state) co_return std::unexpected(TavikError::internal("the look has no project state"));
    std::vector<types::MediaItem> items;
    {
        auto reading = env.state->project.project.read();
        auto project = co_await std::move(reading);
        items = project->media_items;
    }
    Result<types::MediaItem> resolved = tools::resolve_media_handle(items, query);
    if (resolved) co_return target_from_item(*resolved);
    const auto* rejected = resolved.error().as<error_kind::AgentToolRejected>();
    if (rejected == nullptr) co_return std::unexpected(std::move(resolved.error()));
    const LookRefusal kept{rejected->reason};

    auto rooting = workspace_path::workspace_root(*env.state);
    Result<fs::path> root = co_await std::move(rooting);
    if (!root) co_return LookResolution(kept);

    auto finding = find_composite(env, *root, query);
    CompositeFound composite = co_await std::move(finding);
    if (auto* refusal = std::get_if<LookRefusal>(&composite)) co_return LookResolution(std::move(*refusal));
    std::optional<GeneratedFile> found;
    if (auto* file = std::get_if<GeneratedFile>(&composite)) {
        found = std::move(*file);
    } else {
        found = find_result_or_video(*root, query);
    }
    if (!found) co_return LookResolution(kept);
    auto building = generated_target(env, *root, std::move(*found), std::move(query));
    Result<LookTarget> target = co_await std::move(building);
    if (!target) co_return std::unexpected(std::move(target.error()));
    co_return LookResolution(std::move(*target));
}

}  // namespace tavik::commands::agent_tools::look_target
