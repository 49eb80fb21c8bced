#include "state/text_file_watcher.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/fs_watcher.hpp"
#include "utils/path_components.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) { return utils::lossy_utf8(path.native()); }

fs::path canonical_or_given(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

}  // namespace

Result<std::int64_t> mtime_ms(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(TavikError::from_io(std::error_code(errno, std::system_category())));
    }
    if (info.st_mtim.tv_sec < 0) {
        return std::unexpected(TavikError::io("mtime before UNIX epoch: " + std::to_string(-info.st_mtim.tv_sec) +
                                              "s"));
    }
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

bool paths_match(const fs::path& a, const fs::path& b) {
    if (utils::same_path_components(a.native(), b.native())) return true;
    return utils::same_path_components(canonical_or_given(a).native(), canonical_or_given(b).native());
}

bool is_self_write(LastOwnWrite& record) {
    std::lock_guard hold(record.mutex);
    if (!record.at) return false;
    return std::chrono::steady_clock::now() - *record.at <= TextFileWatcher::kOwnWriteWindow;
}

// ---- the watcher -------------------------------------------------------------

struct TextFileWatcher::Active {
    platform::AppHandle* app = nullptr;
    std::string watched;
    std::shared_ptr<LastOwnWrite> last_own_write;
    std::unique_ptr<platform::FsWatcher> watcher;  // dropped first: joins its thread
};

namespace {

void emit_changed(platform::AppHandle* app, const std::string& path, std::int64_t stamp) {
    if (app == nullptr) return;
    app->emit_all(kTextFileChangedEvent, nlohmann::json{{"path", path}, {"mtime_ms", stamp}});
}

// Runs on the watcher's thread; never takes the watcher's lock.
void handle_batch(platform::AppHandle* app, const std::string& watched, LastOwnWrite& last_own_write,
                  const platform::FsBatch& batch) {
    if (batch.events.empty()) return;  // errors only
    const fs::path target(watched);
    for (const platform::FsEvent& event : batch.events) {
        for (const fs::path& path : event.paths) {
            if (!paths_match(path, target)) continue;
            if (is_self_write(last_own_write)) return;
            emit_changed(app, watched, mtime_ms(target).value_or(0));
            return;
        }
    }
}

}  // namespace

TextFileWatcher::TextFileWatcher() = default;
TextFileWatcher::~TextFileWatcher() = default;

runtime::Task<Result<std::string>> TextFileWatcher::watch(platform::AppHandle* app, fs::path path) {
    const std::string watched = shown(canonical_or_given(path));
    const fs::path folder = fs::path(watched).parent_path();
    if (folder.empty()) {
        co_return std::unexpected(TavikError::edit_rejected("text file has no parent directory: " + watched));
    }
    auto fresh = std::make_unique<Active>();
    fresh->app = app;
    fresh->watched = watched;
    fresh->last_own_write = std::make_shared<LastOwnWrite>();
    auto handler = [app, watched, record = fresh->last_own_write](platform::FsBatch batch) {
        handle_batch(app, watched, *record, batch);
    };
    auto created = platform::FsWatcher::create(kDebounce, std::move(handler));
    if (!created) co_return std::unexpected(TavikError::io("text file watcher init failed: " + created.error()));
    fresh->watcher = std::move(*created);
    if (auto watching = fresh->watcher->watch(folder, platform::WatchMode::NonRecursive); !watching) {
        co_return std::unexpected(TavikError::io("watch text file failed: " + watching.error()));
    }
    std::unique_ptr<Active> previous;
    {
        auto slot = co_await active_.lock();
        previous = std::exchange(*slot, std::move(fresh));
        watching_.store(true);
    }
    co_return watched;
}

runtime::Task<void> TextFileWatcher::unwatch() {
    std::unique_ptr<Active> previous;
    auto slot = co_await active_.lock();
    previous = std::move(*slot);
    watching_.store(false);
}

runtime::Task<void> TextFileWatcher::notify_write(fs::path path) {
    auto stamp = mtime_ms(path);
    if (!stamp) co_return;
    auto publishing = publish_write(std::move(path), *stamp);
    co_await std::move(publishing);
}

runtime::Task<void> TextFileWatcher::publish_write(fs::path path, std::int64_t stamp) {
    auto slot = co_await active_.lock();
    Active* active = slot->get();
    if (active == nullptr || !utils::same_path_components(active->watched, path.native())) co_return;
    {
        std::lock_guard hold(active->last_own_write->mutex);
        active->last_own_write->at = std::chrono::steady_clock::now();
    }
    emit_changed(active->app, active->watched, stamp);
}

}  // namespace tavik::commands::media
