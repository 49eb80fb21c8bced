// Fetching one file of the server's media index into the project proper.

#include <nlohmann/json.hpp>

#include "collab/media/media_pass.hpp"
#include "collab/media/paths.hpp"
#include "collab/media/target.hpp"
#include "persistence/storage/project_storage.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/collab_media.hpp"
#include "server/transfer.hpp"
#include "state/project_sessions.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project_storage {

namespace fs = std::filesystem;

namespace {

struct Destination {
    fs::path path;
    bool present = false;  // an identical file is there already
};

// The landing itself when free or already holding the entry's bytes, else
// its first free numbered form. Blocking.
Destination download_dest(const fs::path& root, const std::string& landing,
                          const server::collab_media::MediaEntry& entry) {
    const fs::path candidate = root / landing;
    std::error_code ec;
    const fs::file_status status = fs::status(candidate, ec);
    if (ec) return {candidate, false};
    const std::string hash = entry.content_hash.value_or("");
    if (fs::is_regular_file(status) && !hash.empty()) {
        std::error_code size_error;
        const std::uintmax_t size = fs::file_size(candidate, size_error);
        if (!size_error && size == entry.size) {
            auto digest = collab_media::file_content_hash(candidate);
            if (digest && *digest == hash) return {candidate, true};
        }
    }
    return {free_project_path(root, landing), false};
}

}  // namespace

runtime::Task<Answer<std::string>> project_storage_download(platform::AppHandle* app, Session session,
                                                            Client client, std::string rel_path) {
    state::app::AppState& state = session->state();
    std::optional<std::string> no_expectation;
    auto target = co_await collab_media::resolve_target(state, no_expectation);
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto landing = landing_rel_path(rel_path);
    if (!landing) co_return std::unexpected(std::string("unsafe path refused"));
    std::string project_id = target->project_id;
    auto index = co_await server::collab_media::list_collab_media(*client, std::move(project_id));
    if (!index) co_return std::unexpected(index.error().to_string());
    auto entry = std::ranges::find_if(*index, [&](const auto& e) { return e.rel_path == rel_path; });
    if (entry == index->end()) co_return std::unexpected(std::string("the server holds no such file for this project"));

    auto choose = [root = target->root, landing = *landing, entry = *entry]() -> std::optional<Destination> {
        // A folder of the project that links elsewhere must not carry a
        // server file out of it.
        if (!collab_media::lands_inside(root, root / landing)) return std::nullopt;
        return download_dest(root, landing, entry);
    };
    auto destination = co_await runtime::spawn_blocking(std::move(choose));
    if (!destination) co_return std::unexpected(std::string("unsafe path refused"));
    if (!destination->present) {
        std::string url = entry->download_url;
        fs::path path = destination->path;
        std::optional<std::string> expected;
        if (entry->content_hash && !entry->content_hash->empty()) expected = entry->content_hash;
        const std::uint64_t bound = entry->size;
        auto downloaded =
            co_await server::download_media_to_verified(*client, std::move(url), std::move(path), std::move(expected), bound);
        if (!downloaded) co_return std::unexpected(downloaded.error().to_string());
    }
    const std::string absolute = utils::lossy_utf8(destination->path.native());
    auto rel = collab_media::rel_path_for(absolute, target->root);
    if (!rel) co_return std::unexpected(std::string("downloaded file left the project"));
    std::filesystem::path bin_root = target->root;
    std::vector<std::string> bin_keys{*rel};
    co_await collab_media::register_in_media_bin(app, std::move(bin_root), std::move(bin_keys));

    std::optional<std::string> again_expectation;
    auto again = co_await collab_media::resolve_target(state, std::move(again_expectation));
    if (again && again->root == target->root && app != nullptr) {
        app->emit_all("collab://media-synced", nlohmann::json{{"relPaths", nlohmann::json::array({*rel})}});
    }
    co_return absolute;
}

}  // namespace tavik::commands::project_storage
