#include "commands/media/import_inner.hpp"

namespace tavik::commands::media {

runtime::Task<Result<std::vector<types::MediaItem>>> import_media_with_mode(platform::AppHandle&,
                                                                           state::app::AppState&,
                                                                           std::vector<std::string>,
                                                                           std::optional<std::string>,
                                                                           std::optional<utils::Uuid>,
                                                                           std::optional<bool>) {
    co_return std::unexpected(TavikError::internal("media import is not built yet"));
}

runtime::Task<Result<std::vector<types::MediaItem>>> import_media_inner(platform::AppHandle&, state::app::AppState&,
                                                                       std::vector<std::string>,
                                                                       std::optional<std::string>,
                                                                       std::optional<utils::Uuid>,
                                                                       std::optional<types::ImportMode>) {
    co_return std::unexpected(TavikError::internal("media import is not built yet"));
}

}  // namespace tavik::commands::media
