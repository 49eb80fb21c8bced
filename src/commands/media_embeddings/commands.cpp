#include "commands/media_embeddings/commands.hpp"

#include <nlohmann/json.hpp>

#include "ipc/bind.hpp"

namespace tavik::commands::media_embeddings {

Result<void> register_media_embeddings_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto r = ipc::bind_command(dispatcher, "media_embedding_status", &media_embedding_status, ipc::arg::app("app"),
                                   ipc::arg::session("state"), ipc::arg::optional<bool>("progressOnly"));
        !r) {
        return r;
    }
    return ipc::bind_command(dispatcher, "media_embedding_prewarm", &media_embedding_prewarm, ipc::arg::app("app"));
}

}  // namespace tavik::commands::media_embeddings
