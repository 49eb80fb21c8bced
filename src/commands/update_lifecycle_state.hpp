#pragma once
// The application-wide record of where a software update stands (idle,
// available, downloading, ready, installing, error), the commands that move
// it and the one event that tells every window about each change.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/updater/service.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::update_lifecycle {

inline constexpr std::string_view kUpdateLifecycleEvent = "tavik://update-lifecycle-state";

struct UpdateLifecycleSnapshot {
    std::string kind = "idle";
    std::string owner = "project-manager";
    std::optional<std::string> mode;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::map<std::string, std::string>> notes_by_locale;
    std::optional<std::uint32_t> progress;
    std::optional<std::string> message;
    bool can_dismiss = false;
    std::uint64_t revision = 0;

    friend bool operator==(const UpdateLifecycleSnapshot&, const UpdateLifecycleSnapshot&) = default;
};

// The service's notes text, else the feed's "notes" string, else none.
std::optional<std::string> update_notes(const platform::updater::AvailableUpdate& update);
// The feed's "notesByLocale": non-empty trimmed strings only; none when the
// key is absent, not an object, or leaves nothing.
std::optional<std::map<std::string, std::string>> notes_by_locale_from_raw(std::string_view raw_json);
// "ready" becomes "installing"; any other kind is refused.
std::expected<void, std::string> claim_install(UpdateLifecycleSnapshot& snapshot);

class UpdateLifecycleCoordinator {
public:
    using Sleep = std::function<runtime::Task<void>(std::chrono::steady_clock::duration)>;

    explicit UpdateLifecycleCoordinator(std::shared_ptr<platform::updater::UpdaterService> service,
                                        Sleep sleep = &runtime::sleep_for);

    UpdateLifecycleSnapshot snapshot() const;
    std::expected<UpdateLifecycleSnapshot, std::string> set_owner(std::string_view label);
    UpdateLifecycleSnapshot publish(platform::AppHandle* app) const;
    void set_download_progress(platform::AppHandle* app, std::uint64_t downloaded, std::optional<std::uint64_t> total);

    runtime::Task<std::expected<UpdateLifecycleSnapshot, std::string>> check_for_update(platform::AppHandle* app,
                                                                                        std::optional<bool> manual);
    runtime::Task<std::expected<UpdateLifecycleSnapshot, std::string>> download_update(platform::AppHandle* app);
    runtime::Task<std::expected<UpdateLifecycleSnapshot, std::string>> install_downloaded_update(
        platform::AppHandle* app);
    std::expected<UpdateLifecycleSnapshot, std::string> dismiss_update(platform::AppHandle* app);

private:
    struct Inner {
        UpdateLifecycleSnapshot snapshot;
        std::optional<platform::updater::AvailableUpdate> pending;
        std::optional<std::string> package;
        std::optional<std::string> dismissed_version;
        bool download_in_flight = false;
    };
    static void bump(UpdateLifecycleSnapshot& snapshot);
    static void reset_keeping_owner(Inner& inner);
    runtime::Task<std::expected<std::string, platform::updater::UpdaterError>> download_once(
        platform::AppHandle* app, const platform::updater::AvailableUpdate& update);

    std::shared_ptr<platform::updater::UpdaterService> service_;
    Sleep sleep_;
    mutable std::mutex mutex_;
    Inner inner_;  // guarded by mutex_
    runtime::AsyncMutex check_mutex_;
};

// What the page attaches to update telemetry.
struct UpdateTelemetryIdentity {
    std::string install_id;
    std::string os;
    std::string arch;
    std::string channel;
    std::string current_version;
    std::optional<std::string> previous_version;
};

// The segment after the first "/desktop/releases/", trimmed; none when
// there is no such text or nothing follows it.
std::optional<std::string> channel_from_endpoint(std::string_view endpoint);

// Computes the identity: the device id, "linux", the machine name, the
// channel of the first endpoint that names one ("unknown" else), and the
// version of the previous run from "last_app_version" in the credential
// folder, which then records `current_version`.
UpdateTelemetryIdentity compute_update_telemetry_identity(const std::vector<std::string>& endpoints,
                                                          const std::string& current_version);
// The identity of this process, computed on the first call.
UpdateTelemetryIdentity update_telemetry_identity(platform::AppHandle* app);

// The coordinator over the configured updater; a build without an updater
// key gets one whose every step says updates are unavailable.
std::shared_ptr<UpdateLifecycleCoordinator> make_default_coordinator();

// Binds the update lifecycle's record commands.
Result<void> register_state_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::update_lifecycle
