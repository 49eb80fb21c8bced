#include "agent/tools/media_metadata.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "agent/tools/footage_search.hpp"
#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "state/app/app_state.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::media_metadata::AnalyzeMediaMetadataArgs);

namespace tavik::commands::agent_tools::media_metadata {

namespace {

constexpr std::string_view kMetadataNote =
    "Read-only. Reuse existing folder names where a grouping_hint matches; stage create_media_folder / "
    "move_media_to_folder rows via propose_changes; leave unclassified items untouched.";

constexpr std::size_t kMetadataDescriptionPreview = 120;

// Upper-cased name prefixes, tried in order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kCameraPrefixes = {{
    {"C0", "Sony"},
    {"DSC", "Sony"},
    {"A0", "ARRI/Blackmagic"},
    {"MVI", "Canon"},
    {"IMG", "Phone/Canon"},
    {"GOPR", "GoPro"},
    {"GX0", "GoPro"},
    {"GH0", "GoPro"},
    {"DJI", "DJI"},
    {"P10", "Panasonic"},
    {"PXL", "Pixel"},
    {"VID", "Android"},
    {"ZOOM", "Zoom recorder"},
    {"ZM", "Zoom recorder"},
}};

TavikError metadata_refusal(std::string message) { return TavikError(error_kind::AgentToolRejected{std::move(message)}); }

bool metadata_ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool metadata_ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && utils::ascii_lower(a) == utils::ascii_lower(b);
}

std::string metadata_upper(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// A file time as its UTC calendar day.
std::string metadata_day(std::int64_t seconds) {
    const std::chrono::sys_seconds when{std::chrono::seconds(seconds)};
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(when)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

nlohmann::json metadata_optional(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json metadata_number(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// The directory that holds the file, by name.
nlohmann::json metadata_parent_dir(const std::string& file_path) {
    const std::filesystem::path parent = std::filesystem::path(file_path).parent_path();
    if (parent.empty()) return nullptr;
    const std::string name = parent.filename().native();
    if (name.empty()) return nullptr;
    return utils::lossy_utf8(name);
}

std::optional<std::string> metadata_folder_name(const types::ProjectState& project,
                                                const std::optional<utils::Uuid>& folder_id) {
    if (!folder_id) return std::nullopt;
    for (const auto& folder : project.media_folders) {
        if (folder.id == *folder_id) return folder.name;
    }
    return std::nullopt;
}

std::string metadata_answer_text(const nlohmann::json& answer) {
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view media_kind(const types::MediaItem& item) {
    const types::MediaInfo& info = item.media_info;
    if (info.width == 0 && info.height == 0 && info.has_audio) return "audio";
    if (info.duration <= 0) return "image";
    // A still decoded as a one-frame motion-JPEG stream.
    if (metadata_ascii_iequals(info.codec_video, "mjpeg") && info.duration < 0.1) return "image";
    if (metadata_ascii_iequals(info.codec_video, "png")) return "image";
    return "video";
}

std::vector<std::string> stem_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    for (const std::string_view piece : footage_search::word_pieces(text)) tokens.emplace_back(piece);
    return tokens;
}

std::optional<std::string> tagged_number(std::string_view token, std::initializer_list<std::string_view> prefixes) {
    for (const std::string_view prefix : prefixes) {
        if (!token.starts_with(prefix) || token.size() <= prefix.size()) continue;
        const std::string_view rest = token.substr(prefix.size());
        if (rest.size() > 4 || rest.front() < '0' || rest.front() > '9') continue;
        const std::size_t first = rest.find_first_not_of('0');
        return first == std::string_view::npos ? std::string("0") : std::string(rest.substr(first));
    }
    return std::nullopt;
}

Slate parse_slate(std::string_view name) {
    const std::vector<std::string> tokens = stem_tokens(footage_search::lower_text(name));
    Slate slate;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (!slate.scene) {
            slate.scene = tagged_number(token, {"scene", "sc"});
            // "scene_7", "sc 007": the number as a word of its own, kept as written.
            if (!slate.scene && (token == "sc" || token == "scene") && i + 1 < tokens.size() &&
                metadata_ascii_digits(tokens[i + 1])) {
                slate.scene = tokens[i + 1];
            }
        }
        if (!slate.shot) slate.shot = tagged_number(token, {"shot", "sh"});
        if (!slate.take) slate.take = tagged_number(token, {"take", "tk", "t"});
    }
    return slate;
}

std::optional<std::string> camera_family(std::string_view name) {
    const std::string upper = metadata_upper(name);
    if (upper.size() < 2) return std::nullopt;
    for (const auto& [prefix, family] : kCameraPrefixes) {
        if (upper.starts_with(prefix)) return std::string(family);
    }
    return std::nullopt;
}

FileDates fs_dates(const std::string& path) {
    FileDates dates;
    if (path.empty()) return dates;
    auto metadata = mlt_engine::frame_cache::read_metadata(std::filesystem::path(path));
    if (!metadata) return dates;
    if ((metadata->stx_mask & STATX_BTIME) != 0) dates.created = metadata_day(metadata->stx_btime.tv_sec);
    if ((metadata->stx_mask & STATX_MTIME) != 0) dates.modified = metadata_day(metadata->stx_mtime.tv_sec);
    return dates;
}

GroupingHint classify(const types::MediaItem& item, const Slate& slate, const std::optional<std::string>& camera,
                      const std::optional<std::string>& shoot_day) {
    // A slate names the scene whatever the media is; then what the file
    // is, then when and with what it was shot.
    if (slate.scene) {
        return {"Scene " + *slate.scene, "slate in file name", slate.shot || slate.take ? 0.92 : 0.8};
    }
    const std::string_view kind = media_kind(item);
    if (kind == "audio") return {"Audio", "audio-only media", 0.75};
    if (kind == "image") return {"Stills", "still image", 0.7};
    if (shoot_day && camera) return {*shoot_day + " " + *camera, "shoot day + camera prefix", 0.7};
    if (shoot_day) return {*shoot_day, "shoot day", 0.55};
    if (camera) return {*camera, "camera prefix only", 0.45};
    return {"Footage", "nothing distinctive; left unclassified", 0.3};
}

std::string recognition_name(const types::MediaItem& item) {
    const std::string stem = std::filesystem::path(item.file_path).stem().native();
    if (stem.empty()) return item.file_name;
    return utils::lossy_utf8(stem);
}

nlohmann::json media_item_row(const types::MediaItem& item, const std::optional<std::string>& current_folder,
                              const FileDates& dates, std::size_t& unclassified) {
    const std::string name = recognition_name(item);
    const Slate slate = parse_slate(name);
    const std::optional<std::string> camera = camera_family(name);
    const std::optional<std::string>& shoot_day = dates.created ? dates.created : dates.modified;
    const GroupingHint hint = classify(item, slate, camera, shoot_day);
    const bool below = hint.confidence < kClassifyThreshold;
    if (below) ++unclassified;

    nlohmann::json preview = nullptr;
    if (item.description) {
        const std::string text = utils::lossy_utf8(*item.description);
        preview = text.substr(0, utils::utf8_offset(text, kMetadataDescriptionPreview));
    }
    const auto& info = item.media_info;
    return {{"media_id", item.id.to_string()},
            {"file_name", item.file_name},
            {"clip_name", metadata_optional(item.clip_name)},
            {"parent_dir", metadata_parent_dir(item.file_path)},
            {"kind", media_kind(item)},
            {"duration_sec", metadata_number(info.duration)},
            {"resolution", fmt::format("{}x{}", info.width, info.height)},
            {"fps", metadata_number(info.fps)},
            {"codec_video", info.codec_video},
            {"has_audio", info.has_audio},
            {"is_offline", item.is_offline},
            {"fs_created", metadata_optional(dates.created)},
            {"fs_modified", metadata_optional(dates.modified)},
            {"camera_family", metadata_optional(camera)},
            {"slate",
             {{"scene", metadata_optional(slate.scene)},
              {"shot", metadata_optional(slate.shot)},
              {"take", metadata_optional(slate.take)}}},
            {"tags", item.tags},
            {"description_preview", std::move(preview)},
            {"current_folder_id", item.folder_id ? nlohmann::json(item.folder_id->to_string()) : nlohmann::json(nullptr)},
            {"current_folder", metadata_optional(current_folder)},
            {"grouping_hint", hint.folder},
            {"confidence", hint.confidence},
            {"basis", hint.reason},
            {"unclassified", below}};
}

nlohmann::json media_item_row(const types::MediaItem& item, const types::ProjectState& project,
                              std::size_t& unclassified) {
    return media_item_row(item, metadata_folder_name(project, item.folder_id), fs_dates(item.file_path), unclassified);
}

Result<MetadataPage> analyze_page_in(const types::ProjectState& project, const AnalyzeMediaMetadataArgs& args) {
    std::size_t page = args.limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*args.limit, kMaxPage)) : kDefaultPage;
    page = std::max<std::size_t>(page, 1);
    const Result<std::size_t> offset_read = footage_search::cursor_offset(args.cursor);
    if (!offset_read) return std::unexpected(offset_read.error());
    const std::size_t offset = *offset_read;
    std::optional<utils::Uuid> folder_id;
    if (args.folder_id) {
        folder_id = utils::Uuid::parse(*args.folder_id);
        if (!folder_id) return std::unexpected(metadata_refusal("invalid folder_id: " + *args.folder_id));
    }
    std::set<utils::Uuid> wanted;
    for (const std::string& id : args.media_ids) {
        auto parsed = utils::Uuid::parse(id);
        if (!parsed) return std::unexpected(metadata_refusal("invalid media_id: " + id));
        wanted.insert(*parsed);
    }
    std::map<utils::Uuid, std::optional<utils::Uuid>> parents;
    for (const auto& folder : project.media_folders) parents.emplace(folder.id, folder.parent_id);

    const auto in_folder = [&](const std::optional<utils::Uuid>& own) {
        if (!own) return false;
        if (*own == *folder_id) return true;
        if (!args.include_subfolders) return false;
        // Bounded, so a cycle in the folder tree ends the walk too.
        std::optional<utils::Uuid> at = own;
        for (std::size_t step = 0; step < kMaxFolderSteps && at; ++step) {
            const auto found = parents.find(*at);
            if (found == parents.end()) return false;
            at = found->second;
            if (at && *at == *folder_id) return true;
        }
        return false;
    };

    std::vector<const types::MediaItem*> selected;
    for (const auto& item : project.media_items) {
        if (item.folder_id && item.folder_id->is_nil()) continue;
        if (!wanted.empty() && !wanted.contains(item.id)) continue;
        if (folder_id && !in_folder(item.folder_id)) continue;
        selected.push_back(&item);
    }
    std::stable_sort(selected.begin(), selected.end(),
                     [](const types::MediaItem* a, const types::MediaItem* b) { return a->file_name < b->file_name; });

    const std::size_t total = selected.size();
    MetadataPage out;
    for (std::size_t i = offset; i < total && out.items.size() < page; ++i) {
        out.items.push_back(*selected[i]);
        out.folders.push_back(metadata_folder_name(project, selected[i]->folder_id));
    }
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& folder : project.media_folders) {
        folders.push_back({{"id", folder.id.to_string()},
                           {"name", folder.name},
                           {"parent_id", folder.parent_id ? nlohmann::json(folder.parent_id->to_string())
                                                          : nlohmann::json(nullptr)}});
    }
    const std::size_t returned = out.items.size();
    nlohmann::json next = nullptr;
    if (offset < total && offset + returned < total) next = fmt::format("offset:{}", offset + returned);
    out.answer = {{"classify_threshold", kClassifyThreshold},
                  {"existing_folders", std::move(folders)},
                  {"items", nlohmann::json::array()},
                  {"next_cursor", std::move(next)},
                  {"note", kMetadataNote},
                  {"returned", returned},
                  {"total_items", total},
                  {"unclassified_on_page", 0}};
    return out;
}

std::string finish_page(MetadataPage& page, const FileDatesReader& read_dates) {
    nlohmann::json& rows = page.answer["items"];
    std::size_t unclassified = 0;
    for (std::size_t i = 0; i < page.items.size(); ++i) {
        const types::MediaItem& item = page.items[i];
        rows.push_back(media_item_row(item, page.folders[i], read_dates(item.file_path), unclassified));
    }
    page.answer["unclassified_on_page"] = unclassified;
    return metadata_answer_text(page.answer);
}

Result<std::string> analyze_in(const types::ProjectState& project, const AnalyzeMediaMetadataArgs& args) {
    auto page = analyze_page_in(project, args);
    if (!page) return std::unexpected(std::move(page.error()));
    return finish_page(*page, &fs_dates);
}

runtime::Task<Result<std::string>> analyze_media_metadata(AnalyzeMediaMetadataArgs args,
                                                          std::shared_ptr<state::app::AppState> state) {
    auto analysing = analyze_media_metadata_with(std::move(args), std::move(state), &fs_dates);
    Result<std::string> answer = co_await std::move(analysing);
    co_return answer;
}

runtime::Task<Result<std::string>> analyze_media_metadata_with(AnalyzeMediaMetadataArgs args,
                                                               std::shared_ptr<state::app::AppState> state,
                                                               FileDatesReader read_dates) {
    if (!state) co_return std::unexpected(metadata_refusal("no project open"));
    Result<MetadataPage> page = MetadataPage{};
    {
        auto project = co_await state->project.project.read();
        page = analyze_page_in(*project, args);
    }
    if (!page) co_return std::unexpected(std::move(page.error()));
    // Offline media on a share that went away can stall a stat for seconds:
    // that waits on the blocking pool, with the project free for edits.
    auto dating = [page = std::move(*page), read_dates = std::move(read_dates)]() mutable -> std::string {
        return finish_page(page, read_dates);
    };
    auto running = runtime::spawn_blocking(std::move(dating));
    std::string text = co_await std::move(running);
    co_return text;
}

}  // namespace tavik::commands::agent_tools::media_metadata
