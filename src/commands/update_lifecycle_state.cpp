#include "commands/update_lifecycle_state.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "ipc/bind.hpp"
#include "platform/updater/settings.hpp"
#include "server/collab.hpp"
#include "server/token_store.hpp"
#include "utils/atomic_write.hpp"
#include "platform/app_handle.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

template <>
struct tavik::json::Codec<tavik::commands::update_lifecycle::UpdateLifecycleSnapshot>
    : tavik::json::Record<tavik::commands::update_lifecycle::UpdateLifecycleSnapshot, "UpdateLifecycleSnapshot"> {
    using S = tavik::commands::update_lifecycle::UpdateLifecycleSnapshot;
    static constexpr auto fields = std::tuple{
        field<"kind">(&S::kind),         field<"owner">(&S::owner),
        field<"mode">(&S::mode),         field<"version">(&S::version),
        field<"notes">(&S::notes),       field<"notesByLocale">(&S::notes_by_locale),
        field<"progress">(&S::progress), field<"message">(&S::message),
        field<"canDismiss">(&S::can_dismiss), field<"revision">(&S::revision)};
};

template <>
struct tavik::json::Codec<tavik::commands::update_lifecycle::UpdateTelemetryIdentity>
    : tavik::json::Record<tavik::commands::update_lifecycle::UpdateTelemetryIdentity, "UpdateTelemetryIdentity"> {
    using S = tavik::commands::update_lifecycle::UpdateTelemetryIdentity;
    static constexpr auto fields = std::tuple{
        field<"installId">(&S::install_id),           field<"os">(&S::os),
        field<"arch">(&S::arch),                      field<"channel">(&S::channel),
        field<"currentVersion">(&S::current_version), field<"previousVersion">(&S::previous_version)};
};

namespace tavik::commands::update_lifecycle {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::update_lifecycle";
constexpr int kRetries = 4;

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

nlohmann::json parse_raw(std::string_view raw) {
    return nlohmann::json::parse(raw, nullptr, false);
}

bool raw_flag(const nlohmann::json& raw, const char* key, bool fallback) {
    if (!raw.is_object()) return fallback;
    const auto it = raw.find(key);
    return it != raw.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

std::optional<std::string> update_notes(const platform::updater::AvailableUpdate& update) {
    if (update.notes) return update.notes;
    const nlohmann::json raw = parse_raw(update.raw_json);
    if (raw.is_object()) {
        const auto it = raw.find("notes");
        if (it != raw.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::map<std::string, std::string>> notes_by_locale_from_raw(std::string_view raw_json) {
    const nlohmann::json raw = parse_raw(raw_json);
    if (!raw.is_object()) return std::nullopt;
    const auto it = raw.find("notesByLocale");
    if (it == raw.end() || !it->is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [locale, text] : it->items()) {
        if (!text.is_string()) continue;
        std::string kept = trim(text.get<std::string>());
        if (!kept.empty()) out.emplace(locale, std::move(kept));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::expected<void, std::string> claim_install(UpdateLifecycleSnapshot& snapshot) {
    if (snapshot.kind != "ready") {
        return std::unexpected("update installation requires ready state (current: " + snapshot.kind + ")");
    }
    snapshot.kind = "installing";
    snapshot.message.reset();
    if (snapshot.revision != std::numeric_limits<std::uint64_t>::max()) ++snapshot.revision;
    return {};
}

UpdateLifecycleCoordinator::UpdateLifecycleCoordinator(std::shared_ptr<platform::updater::UpdaterService> service,
                                                       Sleep sleep)
    : service_(std::move(service)), sleep_(std::move(sleep)) {}

void UpdateLifecycleCoordinator::bump(UpdateLifecycleSnapshot& snapshot) {
    if (snapshot.revision != std::numeric_limits<std::uint64_t>::max()) ++snapshot.revision;
}

void UpdateLifecycleCoordinator::reset_keeping_owner(Inner& inner) {
    UpdateLifecycleSnapshot fresh;
    fresh.owner = inner.snapshot.owner;
    fresh.revision = inner.snapshot.revision;
    bump(fresh);
    inner.snapshot = std::move(fresh);
    inner.pending.reset();
    inner.package.reset();
}

UpdateLifecycleSnapshot UpdateLifecycleCoordinator::snapshot() const {
    std::lock_guard lock(mutex_);
    return inner_.snapshot;
}

std::expected<UpdateLifecycleSnapshot, std::string> UpdateLifecycleCoordinator::set_owner(std::string_view label) {
    if (label != "main" && label != "project-manager") {
        return std::unexpected("invalid update lifecycle owner: " + std::string(label));
    }
    std::lock_guard lock(mutex_);
    if (inner_.snapshot.owner != label) {
        inner_.snapshot.owner = std::string(label);
        bump(inner_.snapshot);
    }
    return inner_.snapshot;
}

UpdateLifecycleSnapshot UpdateLifecycleCoordinator::publish(platform::AppHandle* app) const {
    UpdateLifecycleSnapshot current = snapshot();
    if (app != nullptr) {
        auto text = json::to_text(current);
        if (!text) {
            log::warn(kLogTarget, "failed to publish update lifecycle state", {{"error", text.error().to_string()}});
        } else {
            app->emit_all(kUpdateLifecycleEvent, nlohmann::json::parse(*text));
        }
    }
    return current;
}

void UpdateLifecycleCoordinator::set_download_progress(platform::AppHandle* app, std::uint64_t downloaded,
                                                       std::optional<std::uint64_t> total) {
    {
        std::lock_guard lock(mutex_);
        if (inner_.snapshot.kind != "downloading") return;
        if (total && *total > 0) {
            const std::uint64_t scaled = downloaded > std::numeric_limits<std::uint64_t>::max() / 100
                                             ? std::numeric_limits<std::uint64_t>::max()
                                             : downloaded * 100;
            inner_.snapshot.progress = static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled / *total, 100));
        } else {
            inner_.snapshot.progress.reset();
        }
        bump(inner_.snapshot);
    }
    publish(app);
}

runtime::Task<std::expected<UpdateLifecycleSnapshot, std::string>> UpdateLifecycleCoordinator::check_for_update(
    platform::AppHandle* app, std::optional<bool> manual) {
    auto serial = co_await check_mutex_.lock();
    {
        std::lock_guard lock(mutex_);
        if (inner_.snapshot.kind == "installing" || inner_.snapshot.kind == "downloading") {
            co_return inner_.snapshot;
        }
    }
    const std::expected<std::optional<platform::updater::AvailableUpdate>, std::string> found =
        co_await service_->check();
    {
        std::lock_guard lock(mutex_);
        if (manual.value_or(false)) inner_.dismissed_version.reset();
        if (!found) co_return std::unexpected(found.error());
        if (!found->has_value()) {
            if (inner_.snapshot.kind != "idle") reset_keeping_owner(inner_);
        } else {
            const platform::updater::AvailableUpdate& update = **found;
            const nlohmann::json raw = parse_raw(update.raw_json);
            const bool mandatory = raw_flag(raw, "mandatory", false);
            const bool dismissable = raw_flag(raw, "barrierDismissable", true);
            if (!mandatory && inner_.dismissed_version == update.version && inner_.snapshot.kind == "idle") {
                co_return inner_.snapshot;
            }
            UpdateLifecycleSnapshot& s = inner_.snapshot;
            s.can_dismiss = mandatory ? false : dismissable;
            if (!s.version || *s.version != update.version) {
                inner_.package.reset();
                s.kind = "available";
                s.progress.reset();
            }
            s.mode = mandatory ? "mandatory" : "optional";
            s.version = update.version;
            s.notes = update_notes(update);
            s.notes_by_locale = notes_by_locale_from_raw(update.raw_json);
            s.message.reset();
            bump(s);
            inner_.pending = update;
        }
    }
    co_return publish(app);
}

runtime::Task<std::expected<std::string, platform::updater::UpdaterError>> UpdateLifecycleCoordinator::download_once(
    platform::AppHandle* app, const platform::updater::AvailableUpdate& update) {
    auto received = std::make_shared<std::uint64_t>(0);
    platform::updater::ChunkProgress progress = [this, app, received](std::uint64_t chunk,
                                                                      std::optional<std::uint64_t> total) {
        *received = *received > std::numeric_limits<std::uint64_t>::max() - chunk
                        ? std::numeric_limits<std::uint64_t>::max()
                        : *received + chunk;
        set_download_progress(app, *received, total);
    };
    platform::updater::AvailableUpdate copy = update;
    co_return co_await service_->download(std::move(copy), std::move(progress));
}

runtime::Task<std::expected<UpdateLifecycleSnapshot, std::string>> UpdateLifecycleCoordinator::download_update(
    platform::AppHandle* app) {
    platform::updater::AvailableUpdate update;
    {
        std::lock_guard lock(mutex_);
        if (inner_.download_in_flight || inner_.snapshot.kind == "ready") co_return inner_.snapshot;
        if (!inner_.pending) co_return std::unexpected(std::string("no update is available to download"));
        inner_.download_in_flight = true;
        inner_.snapshot.kind = "downloading";
        inner_.snapshot.progress.reset();
        inner_.snapshot.message.reset();
        bump(inner_.snapshot);
        update = *inner_.pending;
    }
    publish(app);

    std::expected<std::string, platform::updater::UpdaterError> outcome =
        std::unexpected(platform::updater::UpdaterError{"download did not start", false});
    for (int attempt = 0;; ++attempt) {
        outcome = co_await download_once(app, update);
        if (outcome || !outcome.error().transient || attempt == kRetries) break;
        const auto delay = std::chrono::seconds(1 << attempt);
        log::warn(kLogTarget, "update download interrupted; retrying",
                  {{"error", outcome.error().message}, {"delay", std::to_string(delay.count()) + "s"}});
        set_download_progress(app, 0, std::nullopt);
        co_await sleep_(delay);
    }
    {
        std::lock_guard lock(mutex_);
        inner_.download_in_flight = false;
        bump(inner_.snapshot);
        if (outcome) {
            inner_.package = std::move(*outcome);
            inner_.snapshot.kind = "ready";
            inner_.snapshot.progress = 100;
            inner_.snapshot.message.reset();
        } else {
            inner_.snapshot.kind = "error";
            inner_.snapshot.progress.reset();
            inner_.snapshot.message = outcome.error().message;
        }
    }
    co_return publish(app);
}

runtime::Task<std::expected<UpdateLifecycleSnapshot, std::string>>
UpdateLifecycleCoordinator::install_downloaded_update(platform::AppHandle* app) {
    platform::updater::AvailableUpdate update;
    std::string package;
    {
        std::lock_guard lock(mutex_);
        if (inner_.snapshot.kind != "ready") {
            co_return std::unexpected("update installation requires ready state (current: " + inner_.snapshot.kind +
                                      ")");
        }
        if (!inner_.pending) co_return std::unexpected(std::string("no update is available to install"));
        if (!inner_.package) co_return std::unexpected(std::string("the update has not finished downloading"));
        update = *inner_.pending;
        package = *inner_.package;
        if (auto claimed = claim_install(inner_.snapshot); !claimed) co_return std::unexpected(claimed.error());
    }
    publish(app);
    const std::expected<void, std::string> installed = co_await service_->install(std::move(update), std::move(package));
    if (!installed) {
        {
            std::lock_guard lock(mutex_);
            inner_.snapshot.kind = "ready";
            inner_.snapshot.message = installed.error();
            bump(inner_.snapshot);
        }
        publish(app);
        co_return std::unexpected(installed.error());
    }
    co_return publish(app);
}

std::expected<UpdateLifecycleSnapshot, std::string> UpdateLifecycleCoordinator::dismiss_update(
    platform::AppHandle* app) {
    {
        std::lock_guard lock(mutex_);
        if (!inner_.snapshot.can_dismiss || inner_.snapshot.kind != "available") {
            return std::unexpected(std::string("the current update cannot be dismissed"));
        }
        inner_.dismissed_version = inner_.snapshot.version;
        reset_keeping_owner(inner_);
    }
    return publish(app);
}

std::optional<std::string> channel_from_endpoint(std::string_view endpoint) {
    constexpr std::string_view marker = "/desktop/releases/";
    const auto at = endpoint.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = endpoint.substr(at + marker.size());
    if (const auto again = rest.find(marker); again != std::string_view::npos) rest = rest.substr(0, again);
    rest = rest.substr(0, rest.find('/'));
    std::string channel = trim(rest);
    if (channel.empty()) return std::nullopt;
    return channel;
}

UpdateTelemetryIdentity compute_update_telemetry_identity(const std::vector<std::string>& endpoints,
                                                          const std::string& current_version) {
    UpdateTelemetryIdentity identity;
    identity.install_id = server::collab::device_id();
    identity.os = "linux";
    identity.arch = platform::updater::current_arch();
    identity.channel = "unknown";
    for (const auto& endpoint : endpoints) {
        if (auto channel = channel_from_endpoint(endpoint)) {
            identity.channel = std::move(*channel);
            break;
        }
    }
    identity.current_version = current_version;
    const auto path = server::token_store::sibling_path("last_app_version");
    if (!path) return identity;
    std::string stored;
    std::error_code error;
    if (std::filesystem::is_regular_file(*path, error)) {
        std::ifstream in(*path, std::ios::binary);
        stored = trim(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    if (!stored.empty()) identity.previous_version = stored;
    if (stored != current_version) {
        std::filesystem::create_directories(path->parent_path(), error);
        if (error) {
            log::warn(kLogTarget, "update telemetry: version dir not created", {{"error", error.message()}});
        } else if (auto written = utils::write_bytes_atomic_blocking(*path, current_version, 0600); !written) {
            log::warn(kLogTarget, "update telemetry: version not persisted", {{"error", written.error().to_string()}});
        }
    }
    return identity;
}

UpdateTelemetryIdentity update_telemetry_identity(platform::AppHandle*) {
    static const UpdateTelemetryIdentity identity = [] {
        const auto settings = platform::updater::default_settings();
        return compute_update_telemetry_identity(settings.endpoints, settings.current_version);
    }();
    return identity;
}

namespace {

// Every step refuses: this build has no key to check packages with.
class UnavailableUpdater : public platform::updater::UpdaterService {
public:
    explicit UnavailableUpdater(std::string reason) : message_("updates are not available: " + std::move(reason)) {}
    runtime::Task<std::expected<std::optional<platform::updater::AvailableUpdate>, std::string>> check() override {
        co_return std::unexpected(message_);
    }
    runtime::Task<std::expected<std::string, platform::updater::UpdaterError>> download(
        platform::updater::AvailableUpdate, platform::updater::ChunkProgress) override {
        co_return std::unexpected(platform::updater::UpdaterError{message_, false});
    }
    runtime::Task<std::expected<void, std::string>> install(platform::updater::AvailableUpdate, std::string) override {
        co_return std::unexpected(message_);
    }

private:
    std::string message_;
};

}  // namespace

std::shared_ptr<UpdateLifecycleCoordinator> make_default_coordinator() {
    auto updater = platform::updater::HttpUpdater::create(platform::updater::default_settings());
    std::shared_ptr<platform::updater::UpdaterService> service;
    if (updater) {
        service = std::move(*updater);
    } else {
        service = std::make_shared<UnavailableUpdater>(updater.error());
    }
    return std::make_shared<UpdateLifecycleCoordinator>(std::move(service));
}

namespace {

UpdateLifecycleSnapshot get_update_lifecycle_state(std::shared_ptr<UpdateLifecycleCoordinator> coordinator) {
    return coordinator->snapshot();
}

std::expected<UpdateLifecycleSnapshot, std::string> dismiss(platform::AppHandle* app,
                                                            std::shared_ptr<UpdateLifecycleCoordinator> coordinator) {
    return coordinator->dismiss_update(app);
}

runtime::Task<std::expected<UpdateLifecycleSnapshot, std::string>> check(
    platform::AppHandle* app, std::shared_ptr<UpdateLifecycleCoordinator> coordinator, std::optional<bool> manual) {
    co_return co_await coordinator->check_for_update(app, manual);
}

runtime::Task<std::expected<UpdateLifecycleSnapshot, std::string>> download(
    platform::AppHandle* app, std::shared_ptr<UpdateLifecycleCoordinator> coordinator) {
    co_return co_await coordinator->download_update(app);
}

runtime::Task<std::expected<UpdateLifecycleSnapshot, std::string>> install(
    platform::AppHandle* app, std::shared_ptr<UpdateLifecycleCoordinator> coordinator) {
    co_return co_await coordinator->install_downloaded_update(app);
}

}  // namespace

Result<void> register_state_commands(ipc::CommandDispatcher& dispatcher) {
    using Coordinator = UpdateLifecycleCoordinator;
    if (auto bound = ipc::bind_command(dispatcher, "get_update_lifecycle_state", &get_update_lifecycle_state,
                                       ipc::arg::state<Coordinator>("coordinator"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "dismiss_update", &dismiss, ipc::arg::app("app"),
                                       ipc::arg::state<Coordinator>("coordinator"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "check_for_update", &check, ipc::arg::app("app"),
                                       ipc::arg::state<Coordinator>("coordinator"),
                                       ipc::arg::optional<bool>("manual"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "download_update", &download, ipc::arg::app("app"),
                                       ipc::arg::state<Coordinator>("coordinator"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "update_telemetry_identity", &update_telemetry_identity,
                                       ipc::arg::app("app"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "install_downloaded_update", &install, ipc::arg::app("app"),
                             ipc::arg::state<Coordinator>("coordinator"));
}

}  // namespace tavik::commands::update_lifecycle
