#include "collab/media/publish.hpp"

#include <nlohmann/json.hpp>

#include "server/collab_media.hpp"
#include "server/collab_session.hpp"
#include "server/transfer.hpp"

namespace tavik::commands::collab_media {

bool is_collab_joined(std::string_view project_id) {
    const nlohmann::json status = server::collab::status();
    const auto found = status.find("project_id");
    return found != status.end() && found->is_string() && found->get_ref<const std::string&>() == project_id;
}

runtime::Task<std::expected<void, std::string>> upload_and_bind(const server::TavikServerClient& client,
                                                                std::string project_id, std::string rel_path,
                                                                std::filesystem::path local_path,
                                                                std::string content_hash, std::uint64_t size) {
    auto uploaded = co_await server::upload_file_keyed(client, std::move(local_path));
    if (!uploaded) co_return std::unexpected(uploaded.error().to_string());
    auto bound = co_await server::collab_media::bind_collab_media(client, std::move(project_id), std::move(rel_path),
                                                    std::move(uploaded->s3_key), size, std::move(content_hash));
    if (!bound) co_return std::unexpected(bound.error().to_string());
    co_return std::expected<void, std::string>();
}

}  // namespace tavik::commands::collab_media
