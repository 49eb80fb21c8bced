#include "commands/media_embeddings/commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/media_embeddings/index_command.hpp"
#include "ipc/bind.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::media_embeddings {

Result<void> register_media_embeddings_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto r = ipc::bind_command(dispatcher, "media_embedding_status", &media_embedding_status, ipc::arg::app("app"),
                                   ipc::arg::session("state"), ipc::arg::optional<bool>("progressOnly"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "media_embedding_prewarm", &media_embedding_prewarm, ipc::arg::app("app"));
        !r) {
        return r;
    }
    return ipc::bind_command(dispatcher, "index_media_semantic", &index_media_semantic, ipc::arg::app("app"),
                             ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                             ipc::arg::json<std::string>("mediaId"), ipc::arg::json<std::string>("path"),
                             ipc::arg::json<bool>("force"), ipc::arg::json<bool>("prepare"));
}

}  // namespace tavik::commands::media_embeddings
