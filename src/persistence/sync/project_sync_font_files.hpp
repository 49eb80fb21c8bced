#pragma once
// Font files of synced projects: the imported font files a timeline names
// travel in the project's collaboration media bin under ".tavik/fonts/<file>",
// sent just before each timeline commit and fetched by the media pass on the
// other devices; copies a newer import replaced go to the server Trash.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/collab_media.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project::project_sync_font_files {

inline constexpr std::string_view kFontPrefix = ".tavik/fonts/";

// ".tavik/fonts/" and one portable file name after it.
bool is_font_key(std::string_view key);

// Every "font_family" string (trimmed) at any depth of `value`.
void visit_families(const nlohmann::json& value, std::set<std::string>& families);

// (font key, local path) of the imported files holding a named family,
// one per key (the later registry file wins), ordered by key.
using NamedFonts = std::vector<std::pair<std::string, std::filesystem::path>>;
NamedFonts files_naming(const nlohmann::json& value);
NamedFonts font_files(const types::ProjectState& project);

// The font keys of the files in the project's ".tavik/fonts" folder.
std::vector<std::string> copied_fonts(const std::filesystem::path& root);

struct Retired {
    std::vector<std::string> trash;    // listing order, no repeats
    std::set<std::string> remove;      // local copies that must go
};
Retired retired_fonts(const std::vector<server::collab_media::MediaEntry>& listing,
                      const std::set<std::string>& replaced, const std::vector<std::string>& copied);

// Sends the trash list to the server Trash (marking the listing's entries
// trashed on success) and answers the keys whose local copies must go.
runtime::Task<std::set<std::string>> trash_replaced(const server::TavikServerClient& client, std::string project_id,
                                                    std::vector<server::collab_media::MediaEntry>& listing,
                                                    std::set<std::string> replaced, std::vector<std::string> copied);

// Live font entries of the listing whose keys the pass does not carry yet.
std::vector<std::string> fonts_from_elsewhere(const std::vector<server::collab_media::MediaEntry>& listing,
                                              const std::set<std::string>& planned);

// Uploads the fonts `document` names that the server lacks, then retires
// replaced ones. Never fails: a failure is logged and left to the media pass.
runtime::Task<void> upload_before_timeline(platform::AppHandle* app, const server::TavikServerClient& client,
                                           nlohmann::json document, std::string project_id);

}  // namespace tavik::commands::project::project_sync_font_files
