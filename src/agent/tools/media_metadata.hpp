#pragma once
// `analyze_media_metadata`: what the agent needs to organise the media bin,
// one page of item rows (technical metadata, file dates, slate and camera
// clues, a suggested grouping) with the project's folders. Read-only.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::media_metadata {

inline constexpr std::size_t kDefaultPage = 100;
inline constexpr std::size_t kMaxPage = 200;
// Parent look-ups when walking up from an item's folder; also ends a cycle.
inline constexpr std::size_t kMaxFolderSteps = 65;
inline constexpr double kClassifyThreshold = 0.5;

struct AnalyzeMediaMetadataArgs {
    std::vector<std::string> media_ids;
    std::optional<std::string> folder_id;
    bool include_subfolders = false;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> cursor;
};

// Scene, shot and take as written in a file name.
struct Slate {
    std::optional<std::string> scene;
    std::optional<std::string> shot;
    std::optional<std::string> take;
};

// A file's creation (birth) and modification dates, "%Y-%m-%d" in UTC,
// each absent where the file system does not tell.
struct FileDates {
    std::optional<std::string> created;
    std::optional<std::string> modified;
};

// A suggested folder, why, and how sure (0 to 1).
struct GroupingHint {
    std::string folder;
    std::string reason;
    double confidence = 0;
};

// "video", "image" or "audio", from the item's probed media information.
std::string_view media_kind(const types::MediaItem& item);

// The non-empty pieces of `text` between characters that are neither
// letters nor digits (any script).
std::vector<std::string> stem_tokens(std::string_view text);

// The number joined to the first of `prefixes` that begins `token`: 1 to 4
// bytes after it, the first an ASCII digit, leading zeros dropped ("0" for
// zeros only); none when no prefix fits.
std::optional<std::string> tagged_number(std::string_view token, std::initializer_list<std::string_view> prefixes);

// Scene ("sc12", "scene_7", "sc_007"), shot ("sh3") and take ("tk04", "t3")
// from a name; the first token that gives a field keeps it.
Slate parse_slate(std::string_view name);

// The camera maker a file-name prefix points to ("C0…" Sony, "GX0…" GoPro, …).
std::optional<std::string> camera_family(std::string_view name);

// The file's dates from its metadata (links followed); both absent when
// the file cannot be inspected.
FileDates fs_dates(const std::string& path);

// The grouping suggestion: a slate's scene first, then audio and stills,
// then shoot day and camera.
GroupingHint classify(const types::MediaItem& item, const Slate& slate, const std::optional<std::string>& camera,
                      const std::optional<std::string>& shoot_day);

// The name the clues are read from: the stem of the file path, else the
// item's file name.
std::string recognition_name(const types::MediaItem& item);

// One item's row from its folder's name and its file's dates; adds one to
// `unclassified` when its grouping's confidence is below the threshold.
nlohmann::json media_item_row(const types::MediaItem& item, const std::optional<std::string>& current_folder,
                              const FileDates& dates, std::size_t& unclassified);

// The same, the folder looked up in `project` and the dates read from disk.
nlohmann::json media_item_row(const types::MediaItem& item, const types::ProjectState& project,
                              std::size_t& unclassified);

// One page selected under the project's lock: the answer without its rows,
// and a copy of each row's item with its folder's name, so the rows can be
// built (their file dates read) once the lock is released.
struct MetadataPage {
    nlohmann::json answer;
    std::vector<types::MediaItem> items;
    std::vector<std::optional<std::string>> folders;
};
Result<MetadataPage> analyze_page_in(const types::ProjectState& project, const AnalyzeMediaMetadataArgs& args);

using FileDatesReader = std::function<FileDates(const std::string& path)>;
// The page's rows built with `read_dates`, and the answer's text.
std::string finish_page(MetadataPage& page, const FileDatesReader& read_dates);

Result<std::string> analyze_in(const types::ProjectState& project, const AnalyzeMediaMetadataArgs& args);

// analyze_media_metadata with its own file-date reader: the page is chosen
// under the project's read lock, the dates are read after it is released.
runtime::Task<Result<std::string>> analyze_media_metadata_with(AnalyzeMediaMetadataArgs args,
                                                               std::shared_ptr<state::app::AppState> state,
                                                               FileDatesReader read_dates);

// The tool's body: the page is chosen under the project's read lock and
// the file dates are read on the blocking pool once the lock is released.
runtime::Task<Result<std::string>> analyze_media_metadata(AnalyzeMediaMetadataArgs args,
                                                          std::shared_ptr<state::app::AppState> state);

}  // namespace tavik::commands::agent_tools::media_metadata

namespace tavik::commands::agent_tools {
// The classifier's own module name, as callers outside the tool know it.
namespace organize = media_metadata;
}  // namespace tavik::commands::agent_tools

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::media_metadata::AnalyzeMediaMetadataArgs>
    : tavik::json::Record<tavik::commands::agent_tools::media_metadata::AnalyzeMediaMetadataArgs,
                          "AnalyzeMediaMetadataArgs"> {
    using A = tavik::commands::agent_tools::media_metadata::AnalyzeMediaMetadataArgs;
    static constexpr auto fields = std::tuple{
        field<"media_ids">(&A::media_ids).with_default(),
        field<"folder_id">(&A::folder_id).with_default(),
        field<"include_subfolders">(&A::include_subfolders).with_default(),
        field<"limit">(&A::limit).with_default(),
        field<"cursor">(&A::cursor).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::media_metadata::AnalyzeMediaMetadataArgs);
