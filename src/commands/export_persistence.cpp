#include "commands/export_persistence.hpp"
#include "utils/json/value.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <utility>
#include <variant>

#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::export_persistence {

namespace fs = std::filesystem;
using export_types::RenderQueueItem;
using export_types::RenderQueueState;
using export_types::RenderQueueStatus;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::export_persistence";

struct Missing {};
struct TooLarge {};
struct ReadFailed {
    std::string text;
};
using FileRead = std::variant<Missing, std::string, TooLarge, ReadFailed>;

// Reads at most kMaxQueueFileBytes; one byte more says the file is too large.
FileRead read_queue_file(const fs::path& path) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        if (e == ENOENT) return Missing{};
        return ReadFailed{os_error_text(e)};
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadFailed{os_error_text(errno)};
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxQueueFileBytes) return TooLarge{};
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (!json::detail::valid_utf8(bytes)) return ReadFailed{"stream did not contain valid UTF-8"};
    return bytes;
}

Result<PersistedQueue> parse_queue(const FileRead& read, std::string& parse_error) {
    if (std::holds_alternative<TooLarge>(read)) {
        parse_error = "render queue file is larger than " + std::to_string(kMaxQueueFileBytes) + " bytes";
        return std::unexpected(TavikError::internal(parse_error));
    }
    auto parsed = json::from_text<PersistedQueue>(std::get<std::string>(read));
    if (!parsed) {
        parse_error = parsed.error().to_string();
        return std::unexpected(TavikError::internal(parse_error));
    }
    return std::move(*parsed);
}

std::int64_t now_unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void merge_restored(RenderQueueState& state, PersistedQueue stored) {
    std::set<utils::Uuid> live;
    for (const RenderQueueItem& item : state.items) live.insert(item.id);
    std::vector<RenderQueueItem> merged;
    merged.reserve(stored.items.size() + state.items.size());
    for (RenderQueueItem& item : stored.items) {
        if (live.contains(item.id)) continue;
        merged.push_back(interrupted(std::move(item)));
    }
    for (RenderQueueItem& item : state.items) merged.push_back(std::move(item));
    state.items = std::move(merged);
    for (auto& [item_id, project_id] : stored.source_projects) state.item_projects.try_emplace(item_id, project_id);
}

runtime::Task<Result<RenderQueueStatus>> status_command(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await load_render_queue(app, std::move(state));
}

}  // namespace

Result<fs::path> queue_path() {
    Result<fs::path> dir = utils::data_dir();
    if (!dir) return std::unexpected(TavikError::internal("Cannot resolve app data dir: " + dir.error().to_string()));
    return *dir / kQueueFileName;
}

fs::path preserved_path(const fs::path& queue_file, std::int64_t unix_ms, const utils::Uuid& id) {
    fs::path out = queue_file;
    out.replace_extension("corrupt-" + std::to_string(unix_ms) + "-" + id.to_string() + ".json");
    return out;
}

RenderQueueItem interrupted(RenderQueueItem item) {
    if (export_types::is_rendering(item.status)) {
        item.status = export_types::render_status::Failed{std::string(kInterruptedMessage)};
    }
    return item;
}

runtime::Task<Result<void>> restore_locked(fs::path path, RenderQueueState& state) {
    if (state.restored) co_return Result<void>();
    auto read_work = [path] { return read_queue_file(path); };
    FileRead read = co_await runtime::spawn_blocking(std::move(read_work));
    if (std::holds_alternative<Missing>(read)) {
        state.restored = true;
        co_return Result<void>();
    }
    if (const auto* failed = std::get_if<ReadFailed>(&read)) {
        co_return std::unexpected(TavikError::internal("Failed to read render queue: " + failed->text));
    }
    std::string parse_error;
    Result<PersistedQueue> stored = parse_queue(read, parse_error);
    if (stored) {
        merge_restored(state, std::move(*stored));
        state.restored = true;
        co_return Result<void>();
    }
    const fs::path aside = preserved_path(path, now_unix_ms(), utils::Uuid::v4());
    auto rename_work = [path, aside]() -> std::error_code {
        std::error_code ec;
        fs::rename(path, aside, ec);
        return ec;
    };
    const std::error_code renamed = co_await runtime::spawn_blocking(std::move(rename_work));
    if (renamed) {
        co_return std::unexpected(
            TavikError::internal("Cannot preserve corrupt render queue: " + os_error_text(renamed.value())));
    }
    log::warn(kLogTarget, "Corrupt render queue preserved for recovery",
              {{"error", parse_error}, {"path", aside.string()}});
    state.restored = true;
    co_return Result<void>();
}

runtime::Task<Result<RenderQueueStatus>> load_render_queue_from(fs::path path,
                                                                std::shared_ptr<state::app::AppState> state) {
    auto queue = co_await state->render.render_queue->lock();
    Result<void> restored = co_await restore_locked(std::move(path), *queue);
    if (!restored) co_return std::unexpected(std::move(restored.error()));
    co_return queue->status();
}

runtime::Task<Result<RenderQueueStatus>> load_render_queue(platform::AppHandle*,
                                                           std::shared_ptr<state::app::AppState> state) {
    Result<fs::path> path = queue_path();
    if (!path) co_return std::unexpected(std::move(path.error()));
    co_return co_await load_render_queue_from(std::move(*path), std::move(state));
}

runtime::Task<Result<void>> save_render_queue_to(fs::path path, std::shared_ptr<state::app::AppState> state) {
    auto queue = co_await state->render.render_queue->lock();
    Result<void> restored = co_await restore_locked(path, *queue);
    if (!restored) co_return std::unexpected(std::move(restored.error()));

    std::set<utils::Uuid> queued;
    for (const RenderQueueItem& item : queue->items) queued.insert(item.id);
    std::erase_if(queue->item_projects, [&](const auto& entry) { return !queued.contains(entry.first); });

    PersistedQueue stored{queue->items, queue->item_projects};
    json::Result<std::string> text = json::to_pretty_text(stored);
    if (!text) {
        co_return std::unexpected(
            TavikError::internal("Failed to save render queue: " +
                                 utils::AtomicWriteError(utils::AtomicWriteError::Json{text.error().to_string()})
                                     .to_string()));
    }
    utils::AtomicWriteResult written = co_await utils::write_bytes_atomic(std::move(path), std::move(*text));
    if (!written) {
        co_return std::unexpected(TavikError::internal("Failed to save render queue: " + written.error().to_string()));
    }
    co_return Result<void>();
}

runtime::Task<Result<void>> save_render_queue(platform::AppHandle*, std::shared_ptr<state::app::AppState> state) {
    Result<fs::path> path = queue_path();
    if (!path) co_return std::unexpected(std::move(path.error()));
    co_return co_await save_render_queue_to(std::move(*path), std::move(state));
}

void restore_on_startup(platform::AppHandle* app, const std::shared_ptr<state::app::AppState>& state) {
    Result<RenderQueueStatus> loaded = runtime::block_on(load_render_queue(app, state));
    if (!loaded) {
        log::warn(kLogTarget, "render queue restore failed", {{"error", loaded.error().to_string()}});
    }
}

std::optional<RenderQueueItem> persisted_item(const fs::path& path, const utils::Uuid& id) {
    const FileRead read = read_queue_file(path);
    if (!std::holds_alternative<std::string>(read)) return std::nullopt;
    std::string parse_error;
    Result<PersistedQueue> stored = parse_queue(read, parse_error);
    if (!stored) return std::nullopt;
    for (RenderQueueItem& item : stored->items) {
        if (item.id == id) return interrupted(std::move(item));
    }
    return std::nullopt;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "load_render_queue", &status_command, ipc::arg::app("appHandle"),
                             ipc::arg::session("state"));
}

}  // namespace tavik::commands::export_persistence

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::export_persistence::PersistedQueue);
