#include "state/local_project_catalog.hpp"

#include <thread>
#include <variant>

#include "platform/app_handle.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::state {

namespace {
constexpr std::string_view log_target = "tavik_app_lib::state::local_project_catalog";

bool transient(const local_project_repository::RepositoryError& error) {
    const auto* engine = error.as<local_project_repository::repository_error::Sqlite>();
    // SQLITE_BUSY and SQLITE_LOCKED.
    return engine != nullptr && (engine->code == 5 || engine->code == 6);
}
}  // namespace

struct LocalProjectCatalog::State {
    std::variant<std::shared_ptr<Repository>, std::string> value;
};

LocalProjectCatalog LocalProjectCatalog::unavailable(std::string reason) {
    return LocalProjectCatalog(std::make_shared<const State>(State{std::move(reason)}));
}

LocalProjectCatalog LocalProjectCatalog::initialize(const std::filesystem::path& data_dir,
                                                    const OpenSettings& settings) {
    std::optional<std::string> last_error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto opened = local_project_repository::initialize_sqlite(data_dir, settings.connection);
        if (opened) {
            return LocalProjectCatalog(std::make_shared<const State>(State{std::move(*opened)}));
        }
        if (!transient(opened.error())) return unavailable(opened.error().to_string());
        last_error = opened.error().to_string();
        if (attempt < 2) {
            log::warn(log_target, "project catalog open hit a transient lock; retrying",
                      {{"attempt", std::to_string(attempt)}, {"error", *last_error}});
            std::this_thread::sleep_for(settings.retry_pause);
        }
    }
    return unavailable(last_error.value_or("project catalog open failed"));
}

bool LocalProjectCatalog::available() const {
    return state_ != nullptr && std::holds_alternative<std::shared_ptr<Repository>>(state_->value);
}

std::expected<std::shared_ptr<LocalProjectCatalog::Repository>, std::string> LocalProjectCatalog::repository() const {
    if (state_ == nullptr) return std::unexpected(std::string("project catalog open failed"));
    if (const auto* repo = std::get_if<std::shared_ptr<Repository>>(&state_->value)) return *repo;
    return std::unexpected(std::get<std::string>(state_->value));
}

LocalProjectCatalog LocalProjectCatalogSlot::current() const {
    std::lock_guard guard(mutex_);
    return catalog_;
}

LocalProjectCatalog LocalProjectCatalog::for_app(platform::AppHandle& app) {
    if (auto slot = app.managed().get<LocalProjectCatalogSlot>()) {
        // One recovery at a time: a second caller waits and then finds the
        // recovered catalogue instead of opening a repository of its own.
        std::lock_guard guard(slot->mutex_);
        if (slot->catalog_.available()) return slot->catalog_;
        auto folder = utils::data_dir();
        if (!folder) return slot->catalog_;
        auto opened = local_project_repository::initialize_sqlite(*folder);
        if (!opened) return slot->catalog_;
        log::info(log_target, "project catalog recovered after failed boot open");
        slot->catalog_ = LocalProjectCatalog(std::make_shared<const State>(State{std::move(*opened)}));
        return slot->catalog_;
    }
    auto folder = utils::data_dir();
    auto catalog = folder ? initialize(*folder) : unavailable(folder.error().to_string());
    if (!app.managed().manage(std::make_shared<LocalProjectCatalogSlot>(catalog))) {
        // Another thread registered first; share its catalogue.
        if (auto slot = app.managed().get<LocalProjectCatalogSlot>()) return slot->current();
    }
    return catalog;
}

void register_local_project_catalog(platform::AppHandle& app) {
    auto folder = utils::data_dir();
    auto catalog = folder ? LocalProjectCatalog::initialize(*folder) : LocalProjectCatalog::unavailable(folder.error().to_string());
    app.managed().manage(std::make_shared<LocalProjectCatalogSlot>(std::move(catalog)));
}

}  // namespace tavik::state
