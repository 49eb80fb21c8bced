#pragma once
// The application's handle on the local project repository: available (one
// shared repository) or unavailable (the reason it could not be opened).
// Cheap to copy: one reference-counted pointer.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "state/local_project_repository/mod.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::state {

class LocalProjectCatalog {
public:
    using Repository = local_project_repository::SqliteProjectRepository;

    struct OpenSettings {
        local_project_repository::ConnectionSettings connection;
        std::chrono::milliseconds retry_pause{750};
    };

    // Opens the repository in `data_dir`: up to three attempts while the
    // database is busy or locked; never fails, a failure is unavailable.
    static LocalProjectCatalog initialize(const std::filesystem::path& data_dir, const OpenSettings& settings);
    static LocalProjectCatalog initialize(const std::filesystem::path& data_dir) { return initialize(data_dir, {}); }
    static LocalProjectCatalog unavailable(std::string reason);
    // The catalogue for a command: the registered one, recovered once when
    // it is unavailable and the repository now opens.
    static LocalProjectCatalog for_app(platform::AppHandle& app);

    bool available() const;
    // The repository, or the reason text as the error.
    std::expected<std::shared_ptr<Repository>, std::string> repository() const;
    // Whether two handles refer to one catalogue.
    bool same_catalog(const LocalProjectCatalog& other) const { return state_ == other.state_; }

private:
    struct State;
    explicit LocalProjectCatalog(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

// The managed state the application registers once at start-up. It holds the
// current catalogue: a recovery after a failed start-up replaces the
// unavailable one, so that every later command and window shares the one
// recovered repository (its connection and its mutex).
class LocalProjectCatalogSlot {
public:
    explicit LocalProjectCatalogSlot(LocalProjectCatalog catalog) : catalog_(std::move(catalog)) {}
    LocalProjectCatalog current() const;

private:
    friend class LocalProjectCatalog;
    mutable std::mutex mutex_;
    LocalProjectCatalog catalog_;
};

// The start-up step: resolves the data folder, opens the catalogue and
// registers it as managed state.
void register_local_project_catalog(platform::AppHandle& app);

}  // namespace tavik::state
