#include "commands/thumbnail_read.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "media/frame_stills.hpp"
#include "persistence/active_root.hpp"
#include "generation/v2v_mlt.hpp"
#include "persistence/dirs.hpp"
#include "thumbnails/thumbnail_cache.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project_path.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::thumbnail {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Opens the checked path with no link anywhere along it, so a component
// swapped for a link after the check cannot lead the read elsewhere. Where
// openat2 is not to be had, the last component at least is not followed.
int open_without_links(const fs::path& path) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    // ENOSYS: an older kernel; EPERM: a sandbox that filters the call. The
    // plain open then answers the file's own error, if any.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
}

Result<Bytes> read_regular_file(const fs::path& path) {
    const auto failed = [](const std::string& why) { return TavikError::io("read thumbnail failed: " + why); };
    utils::UniqueFd fd(open_without_links(path));
    if (!fd) return std::unexpected(failed(os_error_text(errno)));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(failed(os_error_text(errno)));
    // A pipe or device placed in a cache folder would hold this thread.
    if (!S_ISREG(st.st_mode)) return std::unexpected(failed("not a regular file"));
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failed(os_error_text(errno)));
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

Result<Bytes> read_cached_blocking(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(TavikError::io("thumbnail not found: " + os_error_text(ec.value())));
    bool allowed = false;
    for (const fs::path& read_root : thumbnail_read_roots(root)) {
        const fs::path canonical_root = fs::canonical(read_root, ec);
        if (ec) continue;
        std::string rest;
        if (types::strip_path_prefix(canonical.native(), canonical_root.native(), rest)) {
            allowed = true;
            break;
        }
    }
    if (!allowed) return std::unexpected(TavikError::edit_rejected("Path is outside the project thumbnail caches"));
    return read_regular_file(canonical);
}

template <typename Items>
std::optional<types::MediaItem> first_with_thumbnail(const Items& items, const fs::path& path, auto item_of) {
    for (const auto& entry : items) {
        const types::MediaItem& item = item_of(entry);
        if (item.thumbnail_path && types::same_path_components(*item.thumbnail_path, path.native())) return item;
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> thumbnail_read_roots(const fs::path& root) {
    std::vector<fs::path> roots{root / ".tavik" / "cache", project::ai_studio_media_root(root),
                                project::agent_chat_media_root(root), root / "Graphics" / "assets"};
    // Never the shared temporary folder: another user could plant these
    // folders there, or links that widen what the page may read.
    if (auto v2v = v2v_mlt::v2v_temp_root()) roots.push_back(*v2v);
    if (auto runtime = utils::runtime_dir()) roots.push_back(*runtime / "tavik-ai-studio");
    return roots;
}

runtime::Task<Result<Bytes>> read_cached_thumbnail(fs::path root, fs::path path) {
    auto work = [&root, &path] { return read_cached_blocking(root, path); };
    co_return co_await runtime::spawn_blocking(work);
}

std::optional<types::MediaItem> media_with_thumbnail(const std::vector<types::MediaItem>& items, const fs::path& path) {
    return first_with_thumbnail(items, path, [](const types::MediaItem& item) -> const types::MediaItem& { return item; });
}

std::optional<types::MediaItem> media_with_thumbnail(const std::map<utils::Uuid, types::MediaItem>& items,
                                                     const fs::path& path) {
    return first_with_thumbnail(items, path, [](const auto& entry) -> const types::MediaItem& { return entry.second; });
}

fs::path frame_still_path(const fs::path& root, const utils::Uuid& media_id, double seconds) {
    // Nearest, not cut off: the time came from whole milliseconds divided by
    // 1000, and 1.001 × 1000 is a hair below 1001 in floating point.
    const double ms = std::isfinite(seconds) ? std::max(0.0, std::round(seconds * 1000.0)) : 0.0;
    return root / ".tavik" / "cache" / "ai-studio-frames" /
           fmt::format("tavik_frame_{}_{}.png", media_id.to_simple_string(), static_cast<std::uint64_t>(ms));
}

}  // namespace tavik::commands::thumbnail

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

runtime::Task<std::optional<types::MediaItem>> stale_thumbnail_owner(state::app::AppState& state, fs::path path) {
    {
        auto project = co_await state.project.project.read();
        if (auto item = thumbnail::media_with_thumbnail(project->media_items, path)) co_return item;
    }
    auto cached = co_await state.project.media_by_id.read();
    co_return thumbnail::media_with_thumbnail(*cached, path);
}

runtime::Task<ipc::Answer> read_thumbnail_file_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    // The thumbnail session is started with the application; a shell
    // without it (some tests) leaves a missing thumbnail missing.
    thumbnail::SharedThumbnailSessions sessions;
    if (call.app != nullptr) sessions = call.app->managed().get<mlt_engine::session::MltThumbnailSessionManager>();
    auto bytes = co_await read_thumbnail_file((*session)->shared_state(), std::move(sessions), std::move(*path));
    if (!bytes) co_return ipc::error_failure(bytes.error());
    co_return ipc::bytes_answer(std::move(*bytes));
}

}  // namespace

runtime::Task<Result<Bytes>> read_thumbnail_file(std::shared_ptr<state::app::AppState> state,
                                                 thumbnail::SharedThumbnailSessions sessions, std::string path) {
    const auto root_text = co_await media_actions::active_project_root(*state);
    if (!root_text) co_return std::unexpected(TavikError::edit_rejected("No active project"));
    const fs::path root(*root_text);
    auto first = co_await thumbnail::read_cached_thumbnail(root, path);
    if (first) co_return first;

    // A frame still rendered again from the id and time its name holds;
    // when that fails, the path may still be a media thumbnail.
    if (const auto request = media::frame_cache_request(path)) {
        const auto& [media_id, seconds] = *request;
        const fs::path expected = thumbnail::frame_still_path(root, media_id, seconds);
        if (types::same_path_components(expected.native(), path)) {
            auto rendered = co_await media::extract_frame_into(state, media_id, seconds, expected.parent_path(), sessions);
            if (rendered) co_return co_await thumbnail::read_cached_thumbnail(root, *rendered);
        }
    }

    // A media thumbnail whose file is gone (or lies outside the caches):
    // the item's current cache file, made when missing. The item keeps the
    // thumbnail path the page asked for.
    const fs::path asked(path);
    auto owner = co_await stale_thumbnail_owner(*state, asked);
    if (!owner) co_return first;
    fs::path current = thumbnail::thumbnail_cache_path(root, owner->file_path);
    std::error_code ec;
    if (!fs::is_regular_file(current, ec)) {
        const auto callers = thumbnail::window_thumbnail_callers(state);
        auto made = co_await thumbnail::ensure_thumbnail(root, *owner, *callers, sessions);
        if (!made) co_return first;
        current = std::move(*made);
    }
    co_return co_await thumbnail::read_cached_thumbnail(root, current);
}

Result<void> register_thumbnail_read_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "read_thumbnail_file", &read_thumbnail_file_call);
}

}  // namespace tavik::commands::project
