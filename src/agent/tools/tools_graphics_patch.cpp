#include "agent/tools/tools_graphics_patch.hpp"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools_graphics.hpp"
#include "agent/tools/tools_graphics_layout.hpp"
#include "graphics/graphic_document.hpp"
#include "graphics/graphic_document_elements.hpp"
#include "graphics/graphic_document_patch.hpp"
#include "graphics/track/graphic_edit_transaction.hpp"
#include "graphics/track/graphic_track.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/read_file.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_graphics_patch::PatchGraphicArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_graphics_patch::TrackPointArgs);

namespace tavik::commands::agent_tools::tools_graphics_patch {

namespace {

namespace fs = std::filesystem;

TavikError patch_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// A graphic file is read whole for the checks; hand-edited ones may pass
// the agent's own document limit, so the bound is looser.
constexpr std::uintmax_t kPatchMaxReadBytes = 64ull * 1024 * 1024;

constexpr std::string_view kPatchQuotes[] = {"\"", "'", "\u201C", "\u201D", "\u300C", "\u300D"};

// The quote character `text` starts (or, with `at_end`, ends) with, in bytes.
std::size_t patch_quote_length(std::string_view text, bool at_end) {
    for (const std::string_view quote : kPatchQuotes) {
        if (at_end ? text.ends_with(quote) : text.starts_with(quote)) return quote.size();
    }
    return 0;
}

bool patch_kept_character(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0 || c == ',' || c == '.';
}

std::string patch_lower(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", 0, &status);
    if (U_FAILURE(status) || map == nullptr) return utils::ascii_lower(text);
    std::string out(text.size() * 3 + 4, '\0');
    status = U_ZERO_ERROR;
    const std::int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()),
                                                     text.data(), static_cast<std::int32_t>(text.size()), &status);
    ucasemap_close(map);
    if (U_FAILURE(status) || length < 0) return utils::ascii_lower(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// The graphic item `media_id`, or none.
const types::MediaItem* patch_find_item(const types::ProjectState& project, const utils::Uuid& media_id) {
    for (const auto& item : project.media_items) {
        if (item.id == media_id) return &item;
    }
    return nullptr;
}

std::string patch_render(const nlohmann::json& result) {
    auto text = json::to_canonical_json(result);
    return text ? std::move(*text) : tool_result::error_json(text.error().to_string());
}

// Refuses the figures the operations write without a source they may use,
// before anything changes.
Result<void> patch_check_sources(const types::ProjectState& project, const utils::Uuid& media_id,
                           const std::vector<graphic_document::GraphicPatchOp>& ops) {
    std::vector<const graphic_document::patch::SetVariable*> variables;
    std::vector<const graphic_document::patch::SetText*> texts;
    for (const auto& op : ops) {
        if (const auto* set = std::get_if<graphic_document::patch::SetVariable>(&op)) variables.push_back(set);
        if (const auto* set = std::get_if<graphic_document::patch::SetText>(&op)) texts.push_back(set);
    }
    if (variables.empty() && texts.empty()) return {};
    const types::MediaItem* item = patch_find_item(project, media_id);
    if (item == nullptr) return std::unexpected(patch_rejected(media_id.to_string() + " is not a graphic in the media bin"));
    auto document = utils::read_text_file(item->file_path, kPatchMaxReadBytes);
    if (!document) return std::unexpected(document.error().to_tavik_error());
    for (const auto* set : texts) {
        auto figure = graphic_document::elements::is_number_variable_element(*document, set->element);
        if (!figure) return std::unexpected(patch_rejected(std::move(figure.error())));
        if (*figure) {
            return std::unexpected(
                patch_rejected(set->element + " is a figure: use set_variable with its source instead of set_text"));
        }
    }
    auto structure = graphic_document::structure(*document);
    if (!structure) return std::unexpected(patch_rejected(std::move(structure.error())));
    for (const auto* set : variables) {
        const graphic_document::GraphicVariable* variable = nullptr;
        for (const auto& candidate : structure->variables) {
            if (candidate.name == set->name) {
                variable = &candidate;
                break;
            }
        }
        if (variable == nullptr || variable->kind != graphic_document::GraphicVariableKind::Number) continue;
        const std::string source = set->source.value_or("");
        auto checked = check_source(project, set->name, source);
        if (!checked) return checked;
        if (variable->source && is_users(*variable->source) && !is_users(source)) {
            return std::unexpected(patch_rejected(
                fmt::format("{}: the user set this figure ({}); change it only with their words (user: \"…\")",
                            set->name, *variable->source)));
        }
    }
    return {};
}

}  // namespace

std::string unquote(std::string_view text) {
    // Spaces between stacked quotes go too, so that `user: " “ ” "` counts
    // as quoting nothing.
    while (true) {
        text = utils::trim_unicode_space(text);
        const std::size_t front = patch_quote_length(text, false);
        if (front > 0) {
            text.remove_prefix(front);
            continue;
        }
        const std::size_t back = patch_quote_length(text, true);
        if (back == 0) break;
        text.remove_suffix(back);
    }
    return std::string(text);
}

std::string normalized(std::string_view text) {
    std::string words;
    bool pending_space = false;
    const auto size = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < size;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, size, c);
        if (c < 0) continue;
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            pending_space = !words.empty();
            continue;
        }
        if (!patch_kept_character(c)) continue;
        if (pending_space) words += ' ';
        pending_space = false;
        words.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return patch_lower(words);
}

bool is_users(std::string_view source) {
    const std::string_view trimmed = utils::trim_unicode_space(source);
    return trimmed.starts_with("user:");
}

std::vector<std::string> script_texts(const types::ProjectState& project) {
    std::vector<std::string> texts;
    for (const auto& item : project.media_items) {
        if (item.transcript) texts.push_back(*item.transcript);
    }
    for (const auto& sequence : project.sequences) {
        for (const auto& document : sequence.caption_documents) {
            for (const auto& file : document.files) {
                for (const auto& layer : file.layers) {
                    for (const auto& cue : layer.cues) texts.push_back(cue.text);
                }
            }
        }
    }
    return texts;
}

Result<void> check_source(const types::ProjectState& project, std::string_view name, std::string_view source) {
    const std::string_view trimmed = utils::trim_unicode_space(source);
    if (trimmed.starts_with("user:")) {
        const std::string words = unquote(trimmed.substr(5));
        if (!utils::trim_unicode_space(words).empty()) return {};
        return std::unexpected(patch_rejected(fmt::format("{}: quote the user's words after user:", name)));
    }
    if (trimmed.starts_with("script:")) {
        const std::string quote = unquote(trimmed.substr(7));
        const std::string wanted = normalized(quote);
        if (!wanted.empty()) {
            for (const std::string& line : script_texts(project)) {
                if (normalized(line).find(wanted) != std::string::npos) return {};
            }
        }
        return std::unexpected(patch_rejected(
            fmt::format("{}: \"{}\" is not in any transcript or caption of this project; quote the script line the "
                        "figure comes from, word for word",
                        name, quote)));
    }
    return std::unexpected(patch_rejected(
        fmt::format("{} is a figure: name its source as script: \"<the line it comes from>\" or user: \"<the user's "
                    "words>\"; never write a figure from memory",
                    name)));
}

runtime::Task<Result<std::string>> patch_graphic(std::shared_ptr<state::app::AppState> state, std::string args_text) {
    auto args = json::from_text<PatchGraphicArgs>(args_text);
    if (!args) co_return std::unexpected(patch_rejected("invalid args for patch_graphic: " + args.error().to_string()));
    std::vector<graphic_document::GraphicPatchOp> ops;
    if (!args->ops.is_null()) {
        auto read = graphic_document::read_ops(args->ops);
        if (!read) co_return std::unexpected(patch_rejected("invalid args for patch_graphic: " + read.error()));
        ops = std::move(*read);
    }
    const auto media_id = utils::Uuid::parse(args->media_id);
    if (!media_id) co_return std::unexpected(patch_rejected("invalid media_id: " + args->media_id));
    std::optional<utils::Uuid> clip_id;
    if (args->clip_id) {
        clip_id = utils::Uuid::parse(*args->clip_id);
        if (!clip_id) co_return std::unexpected(patch_rejected("invalid clip_id: " + *args->clip_id));
    }
    if (!state) co_return std::unexpected(patch_rejected("no project open"));
    {
        auto project = co_await state->project.project.read();
        auto checked = patch_check_sources(*project, *media_id, ops);
        if (!checked) co_return std::unexpected(std::move(checked.error()));
    }
    graphic_edit::GraphicEdit edit{std::move(ops), *media_id, clip_id};
    auto editing = graphic_edit::apply_edit(state, "Agent: Edit Graphic", std::move(edit), true);
    Result<graphic_edit::GraphicEditResult> edited = co_await std::move(editing);
    if (!edited) co_return std::unexpected(std::move(edited.error()));

    nlohmann::json result = nlohmann::json::object();
    result["media_id"] = edited->media_id.to_string();
    result["forked"] = edited->forked;
    result["structure"] = tools_graphics::summary(edited->structure);

    std::optional<std::pair<fs::path, double>> audited;
    {
        auto project = co_await state->project.project.read();
        if (const types::MediaItem* item = patch_find_item(*project, edited->media_id)) {
            audited.emplace(fs::path(item->file_path), item->media_info.duration);
        }
    }
    if (audited) {
        auto auditing = tools_graphics::audit_layout(audited->first, audited->second);
        std::optional<std::vector<nlohmann::json>> issues = co_await std::move(auditing);
        tools_graphics_layout::attach(result, issues);
    }
    co_return patch_render(result);
}

double hundredths(double seconds) { return std::round(seconds * 100) / 100; }

runtime::Task<ToolOutcome> run_patch_graphic(ToolCall call) {
    auto patching = patch_graphic(std::move(call.state), std::move(call.args));
    Result<std::string> patched = co_await std::move(patching);
    if (!patched) co_return ToolOutcome{tool_result::tool_error_json(patched.error()), true};
    co_return ToolOutcome{std::move(*patched), false};
}

runtime::Task<ToolOutcome> run_track_graphic_point(ToolCall call) {
    const auto refused = [](std::string text) {
        return ToolOutcome{tool_result::tool_error_json(patch_rejected(std::move(text))), true};
    };
    auto args = json::from_text<TrackPointArgs>(call.args);
    if (!args) co_return refused("invalid args for track_graphic_point: " + args.error().to_string());
    const auto media_id = utils::Uuid::parse(args->media_id);
    if (!media_id) co_return refused("invalid media_id: " + args->media_id);
    const auto clip_id = utils::Uuid::parse(args->clip_id);
    if (!clip_id) co_return refused("invalid clip_id: " + args->clip_id);
    std::shared_ptr<const mlt::MltRuntime> engine =
        call.app != nullptr ? call.app->managed().get<mlt::MltRuntime>() : nullptr;
    if (!engine) co_return refused("the render engine is not running");
    if (!call.state) co_return refused("no project open");

    auto tracking = graphic_track::track_point(call.state, graphic_track::mlt_frame_source(std::move(engine)),
                                               "Agent: Track Point", true, *media_id, *clip_id, args->track,
                                               args->at_sec, args->x, args->y);
    Result<graphic_track::TrackedPoint> tracked = co_await std::move(tracking);
    if (!tracked) co_return ToolOutcome{tool_result::tool_error_json(tracked.error()), true};

    nlohmann::json result = nlohmann::json::object();
    result["media_id"] = tracked->edit.media_id.to_string();
    result["forked"] = tracked->edit.forked;
    result["followed_sec"] = hundredths(tracked->followed_secs);
    result["structure"] = tools_graphics::summary(tracked->edit.structure);
    co_return ToolOutcome{patch_render(result), false};
}

}  // namespace tavik::commands::agent_tools::tools_graphics_patch
