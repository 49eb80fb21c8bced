#include <nlohmann/json.hpp>

#include "commands/media_embeddings/commands.hpp"
#include "commands/media_embeddings/lookup.hpp"
#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/progress.hpp"
#include "media_embeddings/resources.hpp"
#include "media_embeddings/runtime.hpp"
#include "media_embeddings/speech.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/media.hpp"
#include "types/media_kind.hpp"
#include "utils/file_identity.hpp"
#include "utils/log.hpp"

namespace tavik::commands::media_embeddings {

namespace me = tavik::media_embeddings;

namespace {

bool indexable_kind(const types::MediaItem& item) {
    const auto kind = types::MediaKind::from_path(item.file_path);
    return kind != types::MediaKindValue::Text && kind != types::MediaKindValue::Document &&
           kind != types::MediaKindValue::NonMedia;
}

// Whether the item still needs (more) indexing; an item whose file key
// cannot be computed counts as unindexed.
bool unindexed(const types::MediaItem& item, const Locations& where, bool speech_ready) {
    auto key = utils::file_identity::file_key(item.file_path);
    if (!key) return true;
    auto progress = me::checkpoint::status(where.checkpoints, *key);
    if (!progress || progress->completed != progress->total || progress->segments == 0) return true;
    return speech_ready && !progress->image && !progress->speech_ready;
}

}  // namespace

runtime::Task<Result<nlohmann::json>> media_embedding_status(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session,
                                                             std::optional<bool> progress_only) {
    auto& state = *session->shared_state();
    me::progress::ProjectKey project;
    {
        auto id = co_await state.project.project_id.read();
        if (*id) project = (*id)->uuid();
    }
    auto snapshot = me::progress::snapshot(project);
    const nlohmann::json active = snapshot ? *snapshot : nlohmann::json(nullptr);
    if (progress_only.value_or(false)) co_return nlohmann::json{{"active_analysis", active}};
    auto where = locations(*app);
    if (!where) co_return std::unexpected(where.error());
    const bool ready = me::runtime::ready(where->runtime);
    const bool speech_ready = me::speech::ready(where->runtime);
    std::vector<std::string> ids;
    if (ready) {
        auto items = co_await current_media(state);
        auto filter = [items = std::move(items), where = *where, speech_ready] {
            std::vector<std::string> out;
            for (const auto& item : items) {
                const auto& info = item.media_info;
                if (item.is_offline || !((info.width != 0 && info.height != 0) || info.has_audio)) continue;
                if (!indexable_kind(item)) continue;
                if (unindexed(item, where, speech_ready)) out.push_back(item.id.to_string());
            }
            return out;
        };
        ids = co_await runtime::spawn_blocking(std::move(filter));
    }
    const bool paused = !me::resources::permitted_with_speech(me::runtime::resident(true),
                                                              speech_ready || me::runtime::speech_loaded());
    co_return nlohmann::json{{"ready", ready},
                             {"model", me::runtime::MODEL},
                             {"revision", me::runtime::REVISION},
                             {"unindexed_media_ids", ids},
                             {"speech_ready", speech_ready},
                             {"indexing_paused", paused},
                             {"active_analysis", active}};
}

runtime::Task<Result<void>> media_embedding_prewarm(platform::AppHandle* app) {
    auto where = locations(*app);
    if (!where) co_return std::unexpected(where.error());
    // Never waits: the prewarm gives way to any indexing or search.
    runtime::spawn(me::runtime::prewarm(where->runtime));
    co_return Result<void>{};
}

}  // namespace tavik::commands::media_embeddings
