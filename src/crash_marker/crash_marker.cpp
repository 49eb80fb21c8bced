#include "crash_marker/crash_marker.hpp"

#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>

#include "crash_marker/markers.hpp"
#include "crash_marker/sigterm.hpp"
#include "base/fatal_signal.hpp"
#include "base/panic.hpp"
#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::crash_marker {

namespace {

namespace fs = std::filesystem;

// Once-set slots, read without locks from any thread (a panicking one
// included): each points to a path that is never freed or changed.
std::atomic<const fs::path*> DATA_DIR_MARKER{nullptr};
std::atomic<const fs::path*> RUN_MARKER{nullptr};

void set_once(std::atomic<const fs::path*>& slot, const fs::path& value) {
    const fs::path* expected = nullptr;
    auto* stored = new fs::path(value);
    if (!slot.compare_exchange_strong(expected, stored)) delete stored;
}

fs::path slot_value(const std::atomic<const fs::path*>& slot) {
    const fs::path* value = slot.load();
    return value != nullptr ? *value : fs::path();
}

std::optional<fs::path> env_marker_dir() {
    const char* value = std::getenv(MARKER_DIR_ENV.data());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

constexpr std::string_view kDestroyedMessage = "cannot move state from Destroyed";

void on_panic(const PanicInfo& info) {
    const fs::path run = run_marker_path();
    std::error_code error;
    if (!run.empty() && info.message == kDestroyedMessage && !fs::exists(run, error)) {
        return;  // the orderly exit already ended this run
    }
    write_panic_marker(info.message, format_location(info.location), current_thread_name());
}

}  // namespace

fs::path run_marker_path() { return slot_value(RUN_MARKER); }
fs::path data_dir_marker_path() { return slot_value(DATA_DIR_MARKER); }

fs::path temp_marker_path() {
    // Never the shared temporary folder: another user could plant markers
    // there for the page to show, or fill the quarantine.
    if (auto dir = env_marker_dir()) return *dir / PANIC_MARKER_NAME;
    auto runtime = utils::runtime_dir();
    if (!runtime) return {};
    return *runtime / PANIC_MARKER_NAME;
}

void install_panic_hook() {
    mark_main_thread();
    PanicHook previous = take_panic_hook();
    set_panic_hook([previous = std::move(previous)](const PanicInfo& info) {
        on_panic(info);
        previous(info);
    });
}

void set_marker_dir() {
    Result<fs::path> dir = []() -> Result<fs::path> {
        if (auto env = env_marker_dir()) return utils::ensure_private_dir(*env);
        return utils::data_dir();
    }();
    if (!dir) return;
    set_once(DATA_DIR_MARKER, *dir / PANIC_MARKER_NAME);

    const fs::path run = *dir / RUN_MARKER_NAME;
    std::error_code error;
    bool renamed = true;
    if (fs::exists(run, error)) {
        const fs::path previous =
            *dir / ("tavik-run-marker.previous." + utils::Uuid::v4().to_simple_string() + ".json");
        fs::rename(run, previous, error);
        renamed = !error;
    }
    if (renamed) {
        write_marker(run, run_marker());
    }
    sigterm::clear_run_marker_on_sigterm(run);
    fatal_signal::install(*dir / FATAL_SIGNAL_LOG_NAME);
    set_once(RUN_MARKER, run);
}

void clear_run_marker() {
    const fs::path run = run_marker_path();
    if (run.empty()) return;
    std::error_code error;
    fs::remove(run, error);
}

}  // namespace tavik::crash_marker
