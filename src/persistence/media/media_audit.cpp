#include "persistence/media/media_audit.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "state/save_audit.hpp"
#include "state/recent_projects.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::media_audit {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::media_audit";

// Set once and never changed afterwards, so readers need no lock after the
// flag says it is there.
struct AuditPath {
    std::once_flag once;
    std::atomic<bool> ready{false};
    fs::path path;
};

AuditPath& audit() {
    static AuditPath instance;
    return instance;
}

struct RecordedStates {
    std::mutex mutex;
    std::set<std::string, std::less<>> keys;
};

RecordedStates& recorded_states() {
    static RecordedStates instance;
    return instance;
}

std::string state_key(std::string_view action, std::string_view path) {
    std::string key(action);
    key.push_back('\0');
    key.append(path);
    return key;
}

}  // namespace

bool set_audit_path(fs::path path) {
    AuditPath& a = audit();
    bool set = false;
    std::call_once(a.once, [&] {
        a.path = std::move(path);
        a.ready.store(true, std::memory_order_release);
        set = true;
    });
    return set;
}

std::optional<fs::path> audit_path() {
    const AuditPath& a = audit();
    if (!a.ready.load(std::memory_order_acquire)) return std::nullopt;
    return a.path;
}

void set_audit_dir(platform::AppHandle& app) {
    auto data = state::recent_projects::instance_data_dir(&app);
    if (!data) {
        log::warn(kLogTarget, "media audit log has no data dir; media mutations go unrecorded",
                  {{"error", data.error()}});
        return;
    }
    set_audit_path(*data / FILE_NAME);
}

std::string audit_line(std::chrono::system_clock::time_point now, long pid, std::string_view action,
                       const fs::path& path, std::string_view detail) {
    std::string time;
    json::detail::append_rfc3339(time, std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
    if (!time.empty() && time.back() == 'Z') {
        time.pop_back();
        time += "+00:00";
    }
    return fmt::format("{} pid={} action={} path={} {}", time, pid, action, utils::lossy_utf8(path.native()),
                       detail);
}

void record(std::string_view action, const fs::path& path, std::string_view detail) {
    const auto file = audit_path();
    if (!file) return;
    save_audit::append(*file, audit_line(std::chrono::system_clock::now(), static_cast<long>(::getpid()),
                                         action, path, detail));
}

void record_state(std::string_view action, std::string_view path, std::string_view detail) {
    bool inserted = false;
    {
        RecordedStates& states = recorded_states();
        std::lock_guard lock(states.mutex);
        inserted = states.keys.insert(state_key(action, path)).second;
    }
    // The line is written after the set is released: no file work under it.
    if (inserted) record(action, fs::path(std::string(path)), detail);
}

void clear_state(std::string_view action, std::string_view path) {
    RecordedStates& states = recorded_states();
    std::lock_guard lock(states.mutex);
    states.keys.erase(state_key(action, path));
}

}  // namespace tavik::commands::project::media_audit
