#include "collab/media/media_pass.hpp"
#include "utils/json/value.hpp"

#include "utils/log.hpp"

namespace tavik::commands::collab_media {

namespace {
constexpr std::string_view kLog = "tavik_app_lib::commands::collab_media";
}

runtime::Task<std::expected<SyncUpReport, std::string>> sync_up(platform::AppHandle* /*app*/,
                                                                const server::TavikServerClient& /*client*/,
                                                                std::string /*project_id*/,
                                                                std::filesystem::path /*project_folder*/) {
    co_return std::unexpected(std::string(kMediaPassNotBuilt));
}

void register_in_media_bin(platform::AppHandle* /*app*/, const std::filesystem::path& project_folder,
                           const std::vector<std::string>& rel_paths) {
    for (const std::string& rel : rel_paths) {
        log::warn(kLog, "collab media: synced files could not enter the media bin",
                  {{"error", "the media import of synced files is not available yet"},
                   {"path", (project_folder / rel).string()}});
    }
}

}  // namespace tavik::commands::collab_media

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::collab_media::SyncUpReport);
