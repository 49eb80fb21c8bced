#include "agent/tools/tools_graphics.hpp"

#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/executor_args.hpp"
#include "agent/tools/graphic_stills.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools_av_link.hpp"
#include "agent/tools/tools_graphics_layout.hpp"
#include "agent/tools/tools_graphics_repeat.hpp"
#include "agent/tools/workspace_path.hpp"
#include "media/import_inner.hpp"
#include "html_composition/engine.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "utils/atomic_write.hpp"
#include "graphics/graphic_document_elements.hpp"
#include "graphics/graphic_document_json.hpp"
#include "graphics/graphic_template.hpp"
#include "graphics/track/graphic_edit_transaction.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_graphics::CreateGraphicArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_graphics::UpdateGraphicArgs);

namespace tavik::commands::agent_tools::tools_graphics {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAGraphic =
    "a graphic is a full HTML document whose root element carries data-composition-id, data-width and "
    "data-height (pixels, e.g. 1920 and 1080) and data-duration (seconds, > 0); its background stays "
    "transparent and its animation is a paused GSAP timeline registered as window.__timelines.main, or CSS "
    "animations";

constexpr std::size_t kMaxStemCharacters = 80;

TavikError rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// The byte length of the UTF-8 character that starts with `lead`.
std::size_t char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

// C0 and C1 controls and DEL.
bool is_control(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character.front());
    if (lead < 0x20 || lead == 0x7F) return true;
    return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

bool is_reserved(std::string_view character) {
    return character.size() == 1 && std::string_view("<>:\"/\\|?*").find(character.front()) != std::string_view::npos;
}

constexpr double kSameDurationSecs = 0.000001;

// The first `characters` Unicode scalar values of `text`.
std::string summary_characters(std::string_view text, std::size_t characters) {
    return std::string(text.substr(0, utils::utf8_offset(text, characters)));
}

nlohmann::json summary_number(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value)) return json::display_float(value);
    // fmt rounds the exact binary value, an exact tie to even; a tie sits on
    // a digit 5 followed only by zeros, and is nudged outwards by one ulp so
    // that it rounds away from zero.
    const std::string exact = fmt::format("{:.{}f}", value, decimals + 1100);
    const std::size_t point = exact.find('.');
    const std::size_t next = point + 1 + static_cast<std::size_t>(decimals);
    if (point != std::string::npos && next < exact.size() && exact[next] == '5' &&
        exact.find_first_not_of('0', next + 1) == std::string::npos) {
        value = std::nextafter(value, value < 0 ? -INFINITY : INFINITY);
    }
    return fmt::format("{:.{}f}", value, decimals);
}

Result<void> same_shape(const GraphicShape& existing, const GraphicShape& replacement) {
    if (existing.width == replacement.width && existing.height == replacement.height &&
        std::abs(existing.duration_secs - replacement.duration_secs) < kSameDurationSecs) {
        return {};
    }
    return std::unexpected(rejected(fmt::format(
        "a new version keeps data-width {}, data-height {} and data-duration {}; for another size or length, create a "
        "new graphic",
        existing.width, existing.height, json::display_float(existing.duration_secs))));
}

nlohmann::json summary(const graphic_document::GraphicStructure& structure) {
    const auto first = [](const auto& list) { return std::min(list.size(), kSummaryEntries); };
    nlohmann::json beats = nlohmann::json::array();
    for (std::size_t k = 0; k < first(structure.beats); ++k) {
        const auto& beat = structure.beats[k];
        beats.push_back({{"beat", beat.id},
                         {"label", beat.label},
                         {"start_sec", beat.start_secs},
                         {"duration_sec", summary_number(beat.duration_secs)},
                         {"anchor", beat.anchor ? nlohmann::json(*beat.anchor) : nlohmann::json(nullptr)}});
    }
    nlohmann::json variables = nlohmann::json::array();
    for (std::size_t k = 0; k < first(structure.variables); ++k) {
        const auto& variable = structure.variables[k];
        auto kind = json::to_value(variable.kind);
        variables.push_back(
            {{"name", variable.name},
             {"label", variable.label},
             {"kind", kind ? std::move(*kind) : nlohmann::json(nullptr)},
             {"value", summary_characters(variable.value, kSummaryTextCharacters)},
             {"source", variable.source ? nlohmann::json(summary_characters(*variable.source, kSummaryTextCharacters))
                                        : nlohmann::json(nullptr)}});
    }
    nlohmann::json tracks = nlohmann::json::array();
    for (std::size_t k = 0; k < first(structure.tracks); ++k) {
        tracks.push_back({{"track", structure.tracks[k].name}, {"label", structure.tracks[k].label}});
    }
    return {{"duration_sec", structure.duration_secs},
            {"beats", std::move(beats)},
            {"variables", std::move(variables)},
            {"tracks", std::move(tracks)}};
}

std::string file_stem(std::string_view name) {
    std::vector<std::string_view> kept;  // one entry per character
    bool in_space = false;
    for (std::size_t at = 0; at < name.size();) {
        std::size_t length = std::min(char_length(static_cast<unsigned char>(name[at])), name.size() - at);
        const std::size_t space = utils::unicode_space_at(name, at);
        if (space > 0) length = space;
        const std::string_view character = name.substr(at, length);
        at += length;
        if (space > 0 || is_control(character) || is_reserved(character)) {
            // Runs join the words between them; leading ones join nothing.
            if (!in_space && !kept.empty()) kept.emplace_back(" ");
            in_space = true;
            continue;
        }
        kept.push_back(character);
        in_space = false;
    }
    if (kept.size() > kMaxStemCharacters) kept.resize(kMaxStemCharacters);
    while (!kept.empty() && (kept.back() == " " || kept.back() == ".")) kept.pop_back();
    if (kept.empty()) return "Graphic";
    std::string stem;
    for (const auto character : kept) stem += character;
    return stem;
}

fs::path unused_path(const fs::path& folder, std::string_view stem, std::string_view extension) {
    const std::string suffix = "." + std::string(extension);
    fs::path candidate = folder / (std::string(stem) + suffix);
    std::error_code ec;
    for (unsigned n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
        candidate = folder / (std::string(stem) + " " + std::to_string(n) + suffix);
    }
    return candidate;
}

std::optional<std::string> project_graphic_path(const fs::path& root, const fs::path& path) {
    if (path.parent_path().lexically_normal() != (root / kGraphicsFolder).lexically_normal()) return std::nullopt;
    if (utils::ascii_lower(path.extension().string()) != ".html") return std::nullopt;
    return std::string(kGraphicsFolder) + "/" + utils::lossy_utf8(path.filename().string());
}

runtime::Task<std::vector<fs::path>> bin_files(std::shared_ptr<state::app::AppState> state) {
    std::vector<fs::path> files;
    if (!state) co_return files;
    auto project = co_await state->project.project.read();
    for (const auto& item : project->media_items) {
        if (item.is_offline || (item.folder_id && item.folder_id->is_nil())) continue;
        files.emplace_back(item.file_path);
    }
    co_return files;
}

runtime::Task<Result<std::string>> keep_resources(std::vector<fs::path> files, std::string html, fs::path graphic_folder,
                                                  std::optional<fs::path> project_root) {
    std::optional<graphic_template::VendorResult<std::string>> kept;
    std::optional<std::string> died;
    try {
        auto keeping = graphic_template::keep_resources(std::move(html), std::move(graphic_folder),
                                                        std::move(project_root), std::move(files));
        graphic_template::VendorResult<std::string> done = co_await std::move(keeping);
        kept.emplace(std::move(done));
    } catch (const std::exception& e) {
        died = e.what();
    } catch (...) {
        died = "unknown failure";
    }
    if (died) co_return std::unexpected(TavikError::internal("copying graphic resources panicked: " + *died));
    if (!*kept) co_return std::unexpected(rejected((*kept).error().message()));
    co_return std::move(**kept);
}

namespace {

// The pace check on the blocking pool: the refusal, or the worker's own
// failure as Internal "stills audit worker: {}".
runtime::Task<Result<void>> graphics_checked_pace(fs::path path, double duration) {
    auto work = [path = std::move(path), duration] { return graphic_stills::refuse_waits(path, duration); };
    std::optional<Result<void>> checked;
    std::optional<std::string> died;
    try {
        auto checking = runtime::spawn_blocking(std::move(work));
        Result<void> done = co_await std::move(checking);
        checked.emplace(std::move(done));
    } catch (const std::exception& e) {
        died = e.what();
    } catch (...) {
        died = "unknown failure";
    }
    if (died) co_return std::unexpected(TavikError::internal("stills audit worker: " + *died));
    co_return std::move(*checked);
}

void graphics_add_structure(nlohmann::json& result, std::string_view document) {
    auto structure = graphic_document::structure(document);
    if (structure) result["structure"] = summary(*structure);
}

Result<std::string> graphics_rendered(const nlohmann::json& result) {
    auto text = json::to_canonical_json(result);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    return std::move(*text);
}

// The size and composition checks shared by both tools.
Result<html_composition::CompositionInfo> graphics_composition_of(std::string_view html) {
    if (html.size() > kMaxDocumentBytes) return std::unexpected(rejected("the document is over 4 MiB"));
    std::optional<html_composition::CompositionInfo> facts = html_composition::parse(html);
    if (!facts) return std::unexpected(rejected("not a graphic: " + std::string(kNotAGraphic)));
    return std::move(*facts);
}

ToolOutcome graphics_tool_outcome(Result<std::string> done) {
    if (!done) return ToolOutcome{tool_result::tool_error_json(done.error()), true};
    return ToolOutcome{std::move(*done), false};
}

}  // namespace

runtime::Task<Result<std::string>> create_graphic(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                                  std::string name, std::string html,
                                                  std::optional<GraphicPlacement> placement, bool applying_accepted) {
    auto facts = graphics_composition_of(html);
    if (!facts) co_return std::unexpected(std::move(facts.error()));

    auto root = co_await workspace_path::workspace_root(*state);
    if (!root) co_return std::unexpected(std::move(root.error()));
    const fs::path folder = *root / kGraphicsFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, "create " + folder.string() + ": " + ec.message()));

    auto listing = bin_files(state);
    std::vector<fs::path> files = co_await std::move(listing);
    auto keeping = keep_resources(std::move(files), std::move(html), folder, *root);
    Result<std::string> kept = co_await std::move(keeping);
    if (!kept) co_return std::unexpected(std::move(kept.error()));
    // Counted before the new file exists: the note is about other graphics.
    const std::optional<std::string> repetition = tools_graphics_repeat::repetition_note({*root, folder}, *kept);

    const fs::path path = unused_path(folder, file_stem(name), "html");
    auto writing = utils::write_bytes_atomic(path, *kept);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(written.error().to_tavik_error());

    auto pacing = graphics_checked_pace(path, facts->duration_secs);
    Result<void> paced = co_await std::move(pacing);
    if (!paced) {
        // A refused pace leaves nothing behind; a failed worker leaves the file.
        if (paced.error().as<error_kind::AgentToolRejected>() != nullptr) fs::remove(path, ec);
        co_return std::unexpected(std::move(paced.error()));
    }

    const std::string path_text = utils::lossy_utf8(path.string());
    std::vector<std::string> paths{path_text};
    auto imported = co_await media::import_media_inner(app, *state, std::move(paths), std::nullopt, std::nullopt);
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    if (imported->empty()) co_return std::unexpected(TavikError::internal("import returned no item for " + path_text));
    const utils::Uuid media_id = imported->back().id;

    nlohmann::json clip_id = nullptr;
    if (placement) {
        tools_av_link::AddClipArgs args;
        args.media_id = media_id.to_string();
        args.track_id = std::move(placement->track_id);
        args.start_sec = placement->start_sec;
        auto placed = co_await tools_av_link::add_clip_from_media(app, state, std::move(args), applying_accepted);
        if (!placed) co_return std::unexpected(std::move(placed.error()));
        auto receipt = json::parse_value(*placed);
        if (!receipt) co_return std::unexpected(TavikError::serialization(receipt.error().to_string()));
        if (receipt->is_object() && receipt->contains("clip_id")) clip_id = (*receipt)["clip_id"];
    }

    nlohmann::json result = nlohmann::json::object();
    result["media_id"] = media_id.to_string();
    const std::string stem = path.stem().string();
    result["name"] = stem.empty() ? nlohmann::json(nullptr) : nlohmann::json(utils::lossy_utf8(stem));
    const auto document_path = project_graphic_path(*root, path);
    result["document_path"] = document_path ? nlohmann::json(*document_path) : nlohmann::json(nullptr);
    result["duration_sec"] = facts->duration_secs;
    result["width"] = facts->width;
    result["height"] = facts->height;
    result["clip_id"] = std::move(clip_id);
    if (repetition) result["repetition"] = *repetition;
    graphics_add_structure(result, *kept);

    auto auditing = audit_layout(path, facts->duration_secs);
    std::optional<std::vector<nlohmann::json>> issues = co_await std::move(auditing);
    tools_graphics_layout::attach(result, issues);
    co_return graphics_rendered(result);
}

namespace {

// What update_graphic copies out of the project under its read lock.
struct GraphicsUpdateTarget {
    fs::path path;
    GraphicShape shape;
    std::uint64_t clips = 0;
};

Result<GraphicsUpdateTarget> graphics_update_target(const types::ProjectState& project, const utils::Uuid& id,
                                   const std::string& given) {
    const types::MediaItem* found = nullptr;
    for (const auto& item : project.media_items) {
        if (item.id == id) {
            found = &item;
            break;
        }
    }
    if (found == nullptr || found->media_info.codec_video != "html-composition") {
        return std::unexpected(rejected(given + " is not a graphic in the media bin"));
    }
    GraphicsUpdateTarget target;
    target.path = found->file_path;
    target.shape = {found->media_info.width, found->media_info.height, found->media_info.duration};
    for (const auto& sequence : project.sequences) {
        for (const auto& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (clip != nullptr && clip->media_ref == id) ++target.clips;
            }
        }
    }
    return target;
}

std::string graphics_text_or_empty(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return in.bad() ? std::string() : text;
}

}  // namespace

runtime::Task<Result<std::string>> update_graphic(std::shared_ptr<state::app::AppState> state, std::string media_id,
                                                  std::string html, bool applying_accepted) {
    const auto id = utils::Uuid::parse(media_id);
    if (!id) co_return std::unexpected(rejected("invalid media_id: " + media_id));
    auto facts = graphics_composition_of(html);
    if (!facts) co_return std::unexpected(std::move(facts.error()));
    if (!state) co_return std::unexpected(rejected("no project open"));

    Result<GraphicsUpdateTarget> target = std::unexpected(TavikError::internal("graphic not looked up"));
    {
        auto project = co_await state->project.project.read();
        target = graphics_update_target(*project, *id, media_id);
    }
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto shaped = same_shape(target->shape, {facts->width, facts->height, facts->duration_secs});
    if (!shaped) co_return std::unexpected(std::move(shaped.error()));

    if (!applying_accepted && graphic_document::elements::is_user_edited(graphics_text_or_empty(target->path))) {
        co_return std::unexpected(rejected(
            "the user has edited this graphic by hand; a rewrite would discard their edits. Change values, beats or "
            "styles with patch_graphic, or stage the whole rewrite with propose_edit (operation update_graphic, "
            "media_id, html) for the user to accept"));
    }

    const fs::path folder = target->path.parent_path();
    std::optional<fs::path> root;
    {
        auto found = co_await workspace_path::workspace_root(*state);
        if (found) root = std::move(*found);
    }
    auto listing = bin_files(state);
    std::vector<fs::path> files = co_await std::move(listing);
    auto keeping = keep_resources(std::move(files), std::move(html), folder, root);
    Result<std::string> kept = co_await std::move(keeping);
    if (!kept) co_return std::unexpected(std::move(kept.error()));

    auto replacing = graphic_edit::replace_document(state, "Agent: Update Graphic", target->path.string(), *kept);
    Result<void> replaced = co_await std::move(replacing);
    if (!replaced) co_return std::unexpected(std::move(replaced.error()));

    nlohmann::json result = nlohmann::json::object();
    result["media_id"] = media_id;
    result["clips"] = target->clips;
    {
        auto again = co_await workspace_path::workspace_root(*state);
        if (again) {
            if (auto document_path = project_graphic_path(*again, target->path)) result["document_path"] = *document_path;
        }
    }
    graphics_add_structure(result, *kept);
    auto auditing = audit_layout(target->path, facts->duration_secs);
    std::optional<std::vector<nlohmann::json>> issues = co_await std::move(auditing);
    tools_graphics_layout::attach(result, issues);
    co_return graphics_rendered(result);
}

runtime::Task<ToolOutcome> run_create_graphic(ToolCall call) {
    auto args = executor::read_tool_args<CreateGraphicArgs>("create_graphic", call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    if (call.app == nullptr || !call.state) co_return ToolOutcome{tool_result::error_json("no project open"), true};
    std::optional<GraphicPlacement> placement;
    if (args->track_id) placement = GraphicPlacement{std::move(*args->track_id), args->start_sec.value_or(0)};
    auto creating = create_graphic(*call.app, std::move(call.state), std::move(args->name), std::move(args->html),
                                   std::move(placement), call.staged_apply);
    Result<std::string> created = co_await std::move(creating);
    co_return graphics_tool_outcome(std::move(created));
}

runtime::Task<ToolOutcome> run_update_graphic(ToolCall call) {
    auto args = executor::read_tool_args<UpdateGraphicArgs>("update_graphic", call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    auto updating = update_graphic(std::move(call.state), std::move(args->media_id), std::move(args->html),
                                   call.staged_apply);
    Result<std::string> updated = co_await std::move(updating);
    co_return graphics_tool_outcome(std::move(updated));
}

}  // namespace tavik::commands::agent_tools::tools_graphics
