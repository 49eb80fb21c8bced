#include "commands/agent_chat_media_copy.hpp"

#include <array>
#include <fstream>
#include <memory>
#include <string>

#include "agent/agent_chat_media.hpp"
#include "app/app_protocol.hpp"
#include "generation/v2v_mlt.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/active_root.hpp"
#include "persistence/dirs.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/fresh_file_copy.hpp"
#include "utils/hash.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_chat_media_copy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCopyRefused = "a chat asset is copied from inside the project";

TavikError copy_io(const std::error_code& ec) { return TavikError::io(ec.message()); }


bool copy_in_place(const fs::path& destination, const fs::path& source) {
    std::error_code ec;
    const auto status = fs::symlink_status(destination, ec);
    if (ec || !fs::exists(status)) return false;
    if (!fs::is_regular_file(status)) return true;
    const auto have = fs::file_size(destination, ec);
    if (ec) return true;
    const auto want = fs::file_size(source, ec);
    return ec || have == want;
}

bool copy_ext_ok(const std::string& ext) {
    if (ext.empty() || ext.size() > 16) return false;
    for (char c : ext) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// Whether the canonical source may be copied into `target`.
bool copy_source_allowed(const fs::path& source, const fs::path& project_root, CopyTarget target,
                         const std::optional<fs::path>& extra_dir, const std::optional<fs::path>& still_dir) {
    std::error_code ec;
    if (lies_inside(source, project_root)) {
        const fs::path relative = source.lexically_relative(project_root);
        if (!relative.empty() && *relative.begin() == ".tavik") {
            return app_protocol::sidecar_media::is_servable_sidecar_media(relative);
        }
        return true;
    }
    if (extra_dir) {
        const fs::path extra = fs::canonical(*extra_dir, ec);
        if (!ec && lies_inside(source, extra)) return true;
        if (target == CopyTarget::AiStudioResults) return false;
    }
    if (target == CopyTarget::AiStudioResults || !still_dir) return false;
    const fs::path stills = fs::canonical(*still_dir, ec);
    return !ec && lies_inside(source, stills);
}

}  // namespace

bool lies_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

fs::path directory(CopyTarget target, const fs::path& project_root) {
    if (target == CopyTarget::ChatMedia) return project::agent_chat_media_root(project_root);
    return project::ai_studio_media_root(project_root) / "results";
}

Result<std::string> content_name(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(TavikError::io("cannot open " + path.string()));
    utils::Blake3 hasher;
    std::array<char, 65536> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        const auto got = in.gcount();
        if (got > 0) hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (in.bad()) return std::unexpected(TavikError::io("cannot read " + path.string()));
    const std::string ext = path.extension().empty() ? std::string() : path.extension().string().substr(1);
    const bool utf8 = utils::lossy_utf8(ext) == ext;
    return utils::hex(hasher.finish()).substr(0, 16) + "." + (utf8 && copy_ext_ok(ext) ? ext : std::string("bin"));
}

Result<fs::path> copy_into(const fs::path& source, const fs::path& expected_root, const fs::path& project_root,
                           CopyTarget target, const std::optional<fs::path>& extra_dir,
                           const std::optional<fs::path>& still_dir) {
    std::error_code ec;
    const fs::path expected = fs::canonical(expected_root, ec);
    if (ec) return std::unexpected(copy_io(ec));
    const fs::path root = fs::canonical(project_root, ec);
    if (ec) return std::unexpected(copy_io(ec));
    if (expected != root) return std::unexpected(TavikError::edit_rejected("project changed while copying a chat asset"));
    const fs::path canonical_source = fs::canonical(source, ec);
    if (ec) return std::unexpected(copy_io(ec));
    if (!copy_source_allowed(canonical_source, root, target, extra_dir, still_dir)) {
        return std::unexpected(TavikError::edit_rejected(kCopyRefused));
    }
    const auto status = fs::status(canonical_source, ec);
    if (ec) return std::unexpected(copy_io(ec));
    if (!fs::is_regular_file(status)) {
        return std::unexpected(TavikError::edit_rejected("a chat asset source must be a regular file"));
    }
    const fs::path folder_made = directory(target, root);
    fs::create_directories(folder_made, ec);
    if (ec) return std::unexpected(copy_io(ec));
    const fs::path folder = fs::canonical(folder_made, ec);
    if (ec) return std::unexpected(copy_io(ec));
    // A `.tavik` folder linked elsewhere must not receive the copy.
    if (!lies_inside(folder, root)) return std::unexpected(TavikError::edit_rejected(kCopyRefused));
    if (canonical_source.parent_path() == folder) return canonical_source;

    auto name = content_name(canonical_source);
    if (!name) return std::unexpected(std::move(name.error()));
    const fs::path destination = folder / *name;
    // A copy left short (by a crash before this copy was synced) is made
    // again rather than reused.
    if (copy_in_place(destination, canonical_source)) return destination;
    const fs::path temporary = folder / ("." + utils::Uuid::v4().to_string() + ".part");
    if (auto copied = utils::copy_into_fresh_file(canonical_source, temporary); !copied) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(copy_io(copied.error()));
    }
    fs::rename(temporary, destination, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        if (fs::exists(fs::symlink_status(destination, ignored))) return destination;
        return std::unexpected(copy_io(ec));
    }
    return destination;
}

namespace {

using CopySession = std::shared_ptr<state::ProjectSession>;

runtime::Task<Result<std::string>> copy_owned(CopySession session, std::string file_path,
                                              std::string expected_project_root, CopyTarget target,
                                              std::optional<fs::path> extra_dir) {
    state::app::AppState& state = session->state();
    auto lifecycle = co_await state.project.lifecycle->lock();
    const std::optional<std::string> root = co_await project::media_actions::active_project_root(state);
    if (!root) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    std::optional<fs::path> stills;
    if (auto dir = v2v_mlt::still_temp_dir()) stills = std::move(*dir);
    auto work = [source = fs::path(file_path), expected = fs::path(expected_project_root), project = fs::path(*root),
                 target, extra = std::move(extra_dir), stills = std::move(stills)] {
        return copy_into(source, expected, project, target, extra, stills);
    };
    auto copied = co_await runtime::spawn_blocking(std::move(work));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    co_return app_protocol::strip_windows_verbatim_prefix(utils::lossy_utf8(copied->native()));
}

runtime::Task<Result<std::string>> copy_into_agent_chat_media(CopySession session, std::string file_path,
                                                              std::string expected_project_root) {
    return copy_owned(std::move(session), std::move(file_path), std::move(expected_project_root),
                      CopyTarget::ChatMedia, std::nullopt);
}

runtime::Task<Result<std::string>> copy_into_ai_studio_results(platform::AppHandle*, CopySession session,
                                                               std::string file_path,
                                                               std::string expected_project_root) {
    return copy_owned(std::move(session), std::move(file_path), std::move(expected_project_root),
                      CopyTarget::AiStudioResults, agent_chat_media::synced_chat_media_root());
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "copy_into_agent_chat_media", &copy_into_agent_chat_media,
                           ipc::arg::session("state"), json<std::string>("filePath"),
                           json<std::string>("expectedProjectRoot")));
    each(ipc::bind_command(dispatcher, "copy_into_ai_studio_results", &copy_into_ai_studio_results,
                           ipc::arg::app("app"), ipc::arg::session("state"), json<std::string>("filePath"),
                           json<std::string>("expectedProjectRoot")));
    return each.result();
}

}  // namespace tavik::commands::agent_chat_media_copy
