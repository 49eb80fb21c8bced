#include "state/auto_save_preferences.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "state/auto_save.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

template <>
struct tavik::json::Codec<tavik::state::AutoSavePreferences>
    : tavik::json::Record<tavik::state::AutoSavePreferences, "AutoSavePreferences"> {
    // `enabled` is required: a file without it is damaged. The interval
    // defaults for files written before it existed.
    static constexpr auto fields = std::tuple{
        field<"enabled">(&tavik::state::AutoSavePreferences::enabled),
        field<"interval_secs">(&tavik::state::AutoSavePreferences::interval_secs).with_default(),
    };
};

namespace tavik::state {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "tavik_app_lib::state::auto_save_preferences";
constexpr std::string_view kFileName = "autosave.json";
// The file is two keys; anything much larger is not ours.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;
// Reads at most one byte past the limit: enough to tell the file is too big.
std::error_code read_whole(const fs::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    char buf[4096];
    while (out.size() <= kMaxFileBytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return {err, std::generic_category()};
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

}  // namespace

Result<fs::path> preferences_path() {
    auto dir = utils::config_dir();
    if (!dir) return std::unexpected(TavikError::io("app_config_dir: " + dir.error().to_string()));
    return *dir / kFileName;
}

Result<AutoSavePreferences> load_from_path(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    if (ec) return AutoSavePreferences{};  // missing: defaults, silently
    std::string text;
    if (std::error_code failed = read_whole(path, text)) {
        return std::unexpected(TavikError::io("read " + path.string() + ": " + failed.message()));
    }
    if (text.size() > kMaxFileBytes) {
        log::warn(kLogTarget, "autosave preferences are corrupt; using defaults",
                  {{"path", path.string()}, {"error", "file too large"}});
        return AutoSavePreferences{};
    }
    json::Result<AutoSavePreferences> parsed = json::from_text<AutoSavePreferences>(text);
    if (!parsed) {
        log::warn(kLogTarget, "autosave preferences are corrupt; using defaults",
                  {{"path", path.string()}, {"error", parsed.error().to_string()}});
        return AutoSavePreferences{};
    }
    if (!auto_save_interval_in_range(parsed->interval_secs)) {
        log::warn(kLogTarget, "autosave interval is out of range; using default",
                  {{"interval_secs", std::to_string(parsed->interval_secs)}});
        parsed->interval_secs = AutoSaveState::kDefaultIntervalSecs;
    }
    return *parsed;
}

Result<void> store_preferences(AutoSaveState& state, const AutoSavePreferences& preferences) {
    auto interval = state.interval_secs.try_lock();
    if (!interval) {
        return std::unexpected(
            TavikError::internal("hydrate autosave interval: " + std::make_error_code(std::errc::operation_would_block).message()));
    }
    *interval = preferences.interval_secs;
    state.enabled.store(preferences.enabled);
    return {};
}

Result<void> hydrate_from_path(AutoSaveState& state, const fs::path& path) {
    auto preferences = load_from_path(path);
    if (!preferences) return std::unexpected(preferences.error());
    return store_preferences(state, *preferences);
}

Result<void> hydrate_auto_save_preferences(AutoSaveState& state) {
    auto path = preferences_path();
    if (!path) return std::unexpected(path.error());
    return hydrate_from_path(state, *path);
}

runtime::Task<Result<void>> persist_to_path(fs::path path, AutoSavePreferences preferences) {
    json::Result<std::string> text = json::to_pretty_text(preferences);
    if (!text) {
        co_return std::unexpected(
            TavikError::io("write autosave preferences " + path.string() + ": " + text.error().to_string()));
    }
    utils::AtomicWriteResult written = co_await utils::write_bytes_atomic(path, std::move(*text));
    if (!written) {
        co_return std::unexpected(
            TavikError::io("write autosave preferences " + path.string() + ": " + written.error().to_string()));
    }
    co_return Result<void>{};
}

runtime::Task<Result<void>> persist_auto_save_preferences(AutoSavePreferences preferences) {
    auto path = preferences_path();
    if (!path) co_return std::unexpected(path.error());
    co_return co_await persist_to_path(std::move(*path), preferences);
}

}  // namespace tavik::state
