#pragma once
// `analyze_media_metadata`: what the agent needs to organise the media bin,
// one page of item rows (technical metadata, file dates, slate and camera
// clues, a suggested grouping) with the project's folders. Read-only.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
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
inline constexpr std::size_t kMaxFolderLevels = 64;
inline constexpr double kClassifyThreshold = 0.5;

struct AnalyzeMediaMetadataArgs {
    std::vector<std::string> media_ids;
    std::optional<std::string> folder_id;
    bool include_subfolders = false;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> cursor;
};

// One item's row; adds one to `unclassified` when its grouping's
// confidence is below the threshold. Reads the file's dates from disk.
nlohmann::json media_item_row(const types::MediaItem& item, const types::ProjectState& project,
                              std::size_t& unclassified);

Result<std::string> analyze_in(const types::ProjectState& project, const AnalyzeMediaMetadataArgs& args);

// A row without the file dates (null), for building pages under the lock.
nlohmann::json media_item_row_undated(const types::MediaItem& item, const types::ProjectState& project,
                                      std::size_t& unclassified);

// One page's answer with undated rows, and the file path of each row in order.
struct MetadataPage {
    nlohmann::json answer;
    std::vector<std::string> file_paths;
};
Result<MetadataPage> analyze_page_in(const types::ProjectState& project, const AnalyzeMediaMetadataArgs& args);

// Birth and modification times of a file as RFC 3339 texts, null where unknown.
using FileDatesReader = std::function<std::pair<nlohmann::json, nlohmann::json>(const std::string& path)>;
void date_page_rows(MetadataPage& page, const FileDatesReader& read_dates);

// analyze_media_metadata with its own file-date reader: the page is built
// under the project's read lock, the dates are read after it is released.
runtime::Task<Result<std::string>> analyze_media_metadata_with(AnalyzeMediaMetadataArgs args,
                                                               std::shared_ptr<state::app::AppState> state,
                                                               FileDatesReader read_dates);

// The tool's body: the page is built under the project's read lock and the
// file dates are read on the blocking pool once the lock is released.
runtime::Task<Result<std::string>> analyze_media_metadata(AnalyzeMediaMetadataArgs args,
                                                          std::shared_ptr<state::app::AppState> state);

}  // namespace tavik::commands::agent_tools::media_metadata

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
