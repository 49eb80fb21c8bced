#include "agent/tools/media_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "agent/tools/footage_search.hpp"
#include "state/app/app_state.hpp"
#include "types/media_kind.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::media_metadata::AnalyzeMediaMetadataArgs);

namespace tavik::commands::agent_tools::media_metadata {

namespace {

constexpr std::string_view kMetadataNote =
    "Read-only. Reuse existing folder names where a grouping_hint matches; stage create_media_folder / "
    "move_media_to_folder rows via propose_changes; leave unclassified items untouched.";

constexpr std::size_t kMetadataDescriptionPreview = 160;

TavikError metadata_refusal(std::string message) { return TavikError(error_kind::AgentToolRejected{std::move(message)}); }

std::string_view metadata_kind_name(types::MediaKindValue kind) {
    switch (kind) {
        case types::MediaKindValue::Video: return "video";
        case types::MediaKindValue::Audio: return "audio";
        case types::MediaKindValue::Image: return "image";
        case types::MediaKindValue::Text: return "text";
        case types::MediaKindValue::Document: return "document";
        case types::MediaKindValue::NonMedia: return "non_media";
        case types::MediaKindValue::Other: return "other";
    }
    return "other";
}

nlohmann::json metadata_time_text(std::int64_t seconds, std::uint32_t nanoseconds) {
    const json::UtcDateTime when{std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)};
    std::string out;
    json::detail::append_rfc3339(out, when);
    return out;
}

// Birth and modification times of the file, null where the file system
// does not tell.
std::pair<nlohmann::json, nlohmann::json> metadata_file_dates(const std::string& path) {
    struct statx info {};
    if (path.empty() || ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) {
        return {nullptr, nullptr};
    }
    nlohmann::json created = nullptr;
    nlohmann::json modified = nullptr;
    if ((info.stx_mask & STATX_BTIME) != 0) created = metadata_time_text(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    if ((info.stx_mask & STATX_MTIME) != 0) modified = metadata_time_text(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    return {std::move(created), std::move(modified)};
}

// The camera maker a file name's pattern points to.
std::optional<std::string> metadata_camera_family(const std::string& file_name) {
    static const std::vector<std::pair<std::regex, std::string>> patterns = {
        {std::regex(R"(^[A-Z]\d{3}C\d{3})", std::regex::icase), "arri"},
        {std::regex(R"(^(GX|GH|GOPR)\d{4,})", std::regex::icase), "gopro"},
        {std::regex(R"(^DJI_)", std::regex::icase), "dji"},
        {std::regex(R"(^C\d{4}\.)", std::regex::icase), "sony"},
        {std::regex(R"(^MVI_\d+)", std::regex::icase), "canon"},
        {std::regex(R"(^(IMG|VID|PXL)_\d+)", std::regex::icase), "phone"},
        {std::regex(R"(^P\d{7}\.)", std::regex::icase), "panasonic"},
    };
    for (const auto& [pattern, family] : patterns) {
        if (std::regex_search(file_name, pattern)) return family;
    }
    return std::nullopt;
}

struct MetadataSlate {
    std::optional<std::string> scene;
    std::optional<std::string> shot;
    std::optional<std::string> take;
};

// Scene, shot and take written into a file name ("S01_SH02_T03",
// "scene 4 shot 2 take 5", "sc12-t3").
MetadataSlate metadata_slate(const std::string& file_name) {
    static const std::regex scene(R"((?:^|[^a-z])(?:scene|sc|s)[ _-]?(\d{1,3}[a-z]?)(?=$|[^a-z0-9]))", std::regex::icase);
    static const std::regex shot(R"((?:^|[^a-z])(?:shot|sh)[ _-]?(\d{1,3}[a-z]?)(?=$|[^a-z0-9]))", std::regex::icase);
    static const std::regex take(R"((?:^|[^a-z])(?:take|tk|t)[ _-]?(\d{1,3})(?=$|[^a-z0-9]))", std::regex::icase);
    const std::string stem = std::filesystem::path(file_name).stem().string();
    MetadataSlate slate;
    std::smatch match;
    if (std::regex_search(stem, match, scene)) slate.scene = match[1].str();
    if (std::regex_search(stem, match, shot)) slate.shot = match[1].str();
    if (std::regex_search(stem, match, take)) slate.take = match[1].str();
    return slate;
}

nlohmann::json metadata_optional(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json media_item_row(const types::MediaItem& item, const types::ProjectState& project,
                              std::size_t& unclassified) {
    nlohmann::json row = media_item_row_undated(item, project, unclassified);
    auto [created, modified] = metadata_file_dates(item.file_path);
    row["fs_created"] = std::move(created);
    row["fs_modified"] = std::move(modified);
    return row;
}

nlohmann::json media_item_row_undated(const types::MediaItem& item, const types::ProjectState& project,
                                      std::size_t& unclassified) {
    const types::MediaKindValue kind = types::MediaKind::from_path(item.file_path);
    const std::filesystem::path path(item.file_path);
    const std::string parent_dir = path.parent_path().filename().string();
    const std::optional<std::string> camera = metadata_camera_family(item.file_name);
    const MetadataSlate slate = metadata_slate(item.file_name);

    const types::MediaFolder* folder = nullptr;
    if (item.folder_id) {
        for (const auto& candidate : project.media_folders) {
            if (candidate.id == *item.folder_id) folder = &candidate;
        }
    }

    // The strongest clue wins: a slate names the scene, a camera's naming
    // the unit that shot it, the media kind what sort of asset it is, the
    // source folder only where nothing else speaks.
    std::optional<std::string> hint;
    double confidence = 0;
    std::string basis = "no clue in the name, kind or folder";
    if (slate.scene) {
        hint = "Scene " + *slate.scene;
        confidence = 0.8;
        basis = "slate in the file name";
    } else if (kind == types::MediaKindValue::Audio) {
        hint = "Audio";
        confidence = 0.7;
        basis = "media kind";
    } else if (kind == types::MediaKindValue::Image) {
        hint = "Stills";
        confidence = 0.7;
        basis = "media kind";
    } else if (camera) {
        hint = "Camera " + *camera;
        confidence = 0.6;
        basis = "camera file naming";
    } else if (!parent_dir.empty()) {
        hint = parent_dir;
        confidence = 0.4;
        basis = "source folder name";
    }
    const bool below = confidence < kClassifyThreshold;
    if (below) ++unclassified;

    nlohmann::json preview = nullptr;
    if (item.description) {
        const std::string& text = *item.description;
        std::size_t at = 0;
        for (std::size_t counted = 0; at < text.size() && counted < kMetadataDescriptionPreview; ++counted) {
            ++at;
            while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        }
        preview = text.substr(0, at);
    }
    const auto& info = item.media_info;
    return {{"media_id", item.id.to_string()},
            {"file_name", item.file_name},
            {"clip_name", metadata_optional(item.clip_name)},
            {"parent_dir", parent_dir},
            {"kind", metadata_kind_name(kind)},
            {"duration_sec", info.duration},
            {"resolution", fmt::format("{}x{}", info.width, info.height)},
            {"fps", info.fps},
            {"codec_video", info.codec_video},
            {"has_audio", info.has_audio},
            {"is_offline", item.is_offline},
            {"fs_created", nullptr},
            {"fs_modified", nullptr},
            {"camera_family", metadata_optional(camera)},
            {"slate",
             {{"scene", metadata_optional(slate.scene)},
              {"shot", metadata_optional(slate.shot)},
              {"take", metadata_optional(slate.take)}}},
            {"tags", item.tags},
            {"description_preview", std::move(preview)},
            {"current_folder_id", item.folder_id ? nlohmann::json(item.folder_id->to_string()) : nlohmann::json(nullptr)},
            {"current_folder", folder != nullptr ? nlohmann::json(folder->name) : nlohmann::json(nullptr)},
            {"grouping_hint", metadata_optional(hint)},
            {"confidence", confidence},
            {"basis", basis},
            {"unclassified", below}};
}

Result<MetadataPage> analyze_page_in(const types::ProjectState& project, const AnalyzeMediaMetadataArgs& args) {
    std::size_t page = args.limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*args.limit, kMaxPage)) : kDefaultPage;
    page = std::max<std::size_t>(page, 1);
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
        for (std::size_t level = 0; level < kMaxFolderLevels && at; ++level) {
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
    const std::size_t offset = footage_search::cursor_offset(args.cursor);
    std::size_t unclassified = 0;
    nlohmann::json rows = nlohmann::json::array();
    std::vector<std::string> file_paths;
    for (std::size_t i = offset; i < total && rows.size() < page; ++i) {
        rows.push_back(media_item_row_undated(*selected[i], project, unclassified));
        file_paths.push_back(selected[i]->file_path);
    }
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& folder : project.media_folders) {
        folders.push_back({{"id", folder.id.to_string()},
                           {"name", folder.name},
                           {"parent_id", folder.parent_id ? nlohmann::json(folder.parent_id->to_string())
                                                          : nlohmann::json(nullptr)}});
    }
    const std::size_t returned = rows.size();
    nlohmann::json next = nullptr;
    if (offset < total && offset + returned < total) next = fmt::format("offset:{}", offset + returned);
    nlohmann::json answer = {{"classify_threshold", kClassifyThreshold},
                                   {"existing_folders", std::move(folders)},
                                   {"items", std::move(rows)},
                                   {"next_cursor", std::move(next)},
                                   {"note", kMetadataNote},
                                   {"returned", returned},
                                   {"total_items", total},
                                   {"unclassified_on_page", unclassified}};
    return MetadataPage{std::move(answer), std::move(file_paths)};
}

void date_page_rows(MetadataPage& page, const FileDatesReader& read_dates) {
    nlohmann::json& rows = page.answer["items"];
    for (std::size_t i = 0; i < page.file_paths.size() && i < rows.size(); ++i) {
        auto [created, modified] = read_dates(page.file_paths[i]);
        rows[i]["fs_created"] = std::move(created);
        rows[i]["fs_modified"] = std::move(modified);
    }
}

std::string metadata_page_text(const MetadataPage& page) {
    return page.answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> analyze_in(const types::ProjectState& project, const AnalyzeMediaMetadataArgs& args) {
    auto page = analyze_page_in(project, args);
    if (!page) return std::unexpected(std::move(page.error()));
    date_page_rows(*page, &metadata_file_dates);
    return metadata_page_text(*page);
}

runtime::Task<Result<std::string>> analyze_media_metadata(AnalyzeMediaMetadataArgs args,
                                                          std::shared_ptr<state::app::AppState> state) {
    auto analysing = analyze_media_metadata_with(std::move(args), std::move(state), &metadata_file_dates);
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
        date_page_rows(page, read_dates);
        return metadata_page_text(page);
    };
    auto running = runtime::spawn_blocking(std::move(dating));
    std::string text = co_await std::move(running);
    co_return text;
}

}  // namespace tavik::commands::agent_tools::media_metadata
