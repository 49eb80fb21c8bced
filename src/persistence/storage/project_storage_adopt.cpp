#include "persistence/storage/project_storage_adopt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "collab/media/media_pass.hpp"
#include "collab/media/paths.hpp"
#include "collab/media/target.hpp"
#include "persistence/storage/project_storage.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_storage {

namespace fs = std::filesystem;

namespace adopt {

std::expected<StagedAdoptCopy, std::error_code> StagedAdoptCopy::copy(const fs::path& source,
                                                                      const fs::path& destination_folder) {
    std::error_code ec;
    fs::create_directories(destination_folder, ec);
    if (ec) return std::unexpected(ec);
    fs::path path = destination_folder / (".tavik-adopt-" + utils::Uuid::v4().to_string() + ".part");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    ::close(fd);
    StagedAdoptCopy staged(std::move(path));
    fs::copy_file(source, staged.path_, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec);  // `staged` removes its file as it goes
    return staged;
}

StagedAdoptCopy::~StagedAdoptCopy() {
    if (!armed_) return;
    std::error_code ec;
    fs::remove(path_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        log::warn(kLog, "adopt staging cleanup failed", {{"error", os_text(ec)}, {"path", path_.string()}});
    }
}

std::expected<StagedAdoptCopy::Published, std::string> StagedAdoptCopy::publish(const fs::path& project_folder,
                                                                                 const std::string& landing,
                                                                                 const fs::path& first_choice) {
    for (std::uint64_t attempt = 0;; ++attempt) {
        const fs::path candidate =
            attempt == 0 ? first_choice
                         : numbered_project_path(project_folder, landing, static_cast<std::uint32_t>(attempt));
        auto rel = collab_media::rel_path_for(utils::lossy_utf8(candidate.native()), project_folder);
        if (!rel) return std::unexpected(std::string("adopted file left the project"));
        if (!candidate.has_parent_path()) return std::unexpected(std::string("adopted file has no parent"));
        const fs::path parent = candidate.parent_path();
        if (parent.lexically_normal() != path_.parent_path().lexically_normal()) {
            std::error_code ec;
            fs::create_directories(parent, ec);
            if (ec) return std::unexpected(os_text(ec));
        }
        auto renamed = utils::rename_noreplace(path_, candidate);
        if (renamed) {
            armed_ = false;
            return Published{candidate, std::move(*rel)};
        }
        if (renamed.error() != std::errc::file_exists) return std::unexpected(os_text(renamed.error()));
        if (attempt == UINT32_MAX) return std::unexpected(os_text(renamed.error()));
    }
}

}  // namespace adopt

runtime::Task<Answer<std::string>> project_storage_adopt(platform::AppHandle* app, Session session,
                                                         std::string expected_project_id, std::string rel_path,
                                                         std::optional<std::string> display_name) {
    std::optional<std::string> expected = std::move(expected_project_id);
    auto target = co_await collab_media::resolve_target(session->state(), std::move(expected));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto source = shelf_target(target->root, rel_path);
    if (!source) co_return std::unexpected(std::move(source.error()));
    auto landing = adopted_landing(rel_path, *source, display_name);
    if (!landing) co_return std::unexpected(std::string("unsafe path refused"));

    auto work = [root = target->root, source = *source, landing = *landing]() -> Answer<adopt::StagedAdoptCopy::Published> {
        std::error_code ec;
        (void)fs::status(source, ec);
        if (ec) return std::unexpected(os_text(ec));
        // Neither end may reach through a linked folder out of its place.
        if (!confined_below(shelf_root(root), source)) return std::unexpected(std::string(kOutsideShelf));
        const fs::path destination = free_project_path(root, landing);
        if (!destination.has_parent_path()) return std::unexpected(std::string("adopted file has no parent"));
        if (!confined_below(root, destination)) return std::unexpected(std::string("unsafe path refused"));
        auto staged = adopt::StagedAdoptCopy::copy(source, destination.parent_path());
        if (!staged) return std::unexpected(os_text(staged.error()));
        return staged->publish(root, landing, destination);
    };
    auto published = co_await runtime::spawn_blocking(std::move(work));
    if (!published) co_return std::unexpected(std::move(published.error()));
    std::filesystem::path bin_root = target->root;
    std::vector<std::string> bin_keys{published->rel_path};
    co_await collab_media::register_in_media_bin(app, std::move(bin_root), std::move(bin_keys));
    co_return utils::lossy_utf8(published->path.native());
}

}  // namespace tavik::commands::project_storage
