#include "persistence/open/new_managed.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "persistence/open/new_open_seed.hpp"
#include "state/local_project_repository/mod.hpp"
#include "utils/path_components.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOverrideVariable = "TAVIK_PROJECT_HOME_OVERRIDE";
constexpr int kMaxNumberedCandidates = 9999;

std::optional<std::string> override_folder() {
    const char* value = std::getenv(kOverrideVariable);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The inner text of an error, without the variant's own prefix, for
// messages that join several of them.
std::string error_text(const TavikError& error) {
    if (const auto* io = error.as<error_kind::Io>()) return io->text;
    return error.to_string();
}

bool lies_in(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    std::string rest;
    return utils::strip_path_prefix(path.native(), folder.native(), rest);
}

}  // namespace

IsTaken registered_in_catalog(state::local_project_repository::SqliteProjectRepository& repository) {
    return [&repository](const fs::path& candidate) {
        auto registered = repository.path_is_registered(candidate);
        return registered.has_value() && *registered;
    };
}

Result<fs::path> claim_project_root_in_parent(const fs::path& parent, std::string_view name,
                                              const IsTaken& is_taken) {
    if (auto valid = validate_new_project_name(name); !valid) return std::unexpected(valid.error());
    std::error_code ec;
    if (!parent.is_absolute() || !fs::is_directory(parent, ec)) {
        return std::unexpected(TavikError::io(
            fmt::format("Project location must be an existing absolute directory: {}", parent.string())));
    }
    const fs::path canonical = fs::canonical(parent, ec);
    if (ec) return std::unexpected(TavikError::io(os_error_text(ec.value())));

    for (int n = 0; n <= kMaxNumberedCandidates; ++n) {
        const std::string candidate = n == 0 ? std::string(name) : fmt::format("{} {}", name, n);
        if (is_taken && is_taken(canonical / candidate)) continue;
        const fs::path folder = parent / candidate;
        if (::mkdir(folder.c_str(), 0777) == 0) return folder;
        const int err = errno;
        if (err == EEXIST) continue;
        return std::unexpected(TavikError::io(
            fmt::format("Failed to reserve project folder {}: {}", folder.string(), os_error_text(err))));
    }
    return std::unexpected(
        TavikError::io(fmt::format("Could not reserve a unique project folder under {}", parent.string())));
}

Result<fs::path> claim_managed_project_root(const fs::path& videos_folder, std::string_view name,
                                            const IsTaken& is_taken) {
    if (auto valid = validate_new_project_name(name); !valid) return std::unexpected(valid.error());
    const fs::path tavik = videos_folder / "Tavik";
    // A relative folder (an override such as "Videos") would be made below
    // whatever the working folder happens to be; refuse it before creating
    // anything, with the claim's own message.
    if (!tavik.is_absolute()) {
        return std::unexpected(TavikError::io(
            fmt::format("Project location must be an existing absolute directory: {}", tavik.string())));
    }
    std::error_code ec;
    fs::create_directories(tavik, ec);
    if (ec) {
        return std::unexpected(TavikError::io(fmt::format("Failed to create the Tavik projects directory {}: {}",
                                                          tavik.string(), os_error_text(ec.value()))));
    }
    return claim_project_root_in_parent(tavik, name, is_taken);
}

void remove_empty_claim_after_failure(const fs::path& root, bool failed) {
    if (!failed) return;
    std::error_code ec;
    fs::directory_iterator entries(root, ec);
    if (ec || entries != fs::directory_iterator()) return;
    // remove() on a folder is rmdir: it refuses one that gained an entry
    // meanwhile.
    fs::remove(root, ec);
}

bool is_disposable_location(const fs::path& path) {
    // The temporary folder as the environment names it, existing or not.
    const char* temp = std::getenv("TMPDIR");
    if (temp != nullptr && lies_in(path, temp)) return true;
    if (lies_in(path, "/tmp") || lies_in(path, "/private/tmp")) return true;
    if (auto folder = override_folder()) return lies_in(path, *folder);
    return false;
}

namespace managed_videos_dir {

Result<fs::path> resolve() {
    auto videos = utils::videos_dir();
    if (auto folder = override_folder()) return fs::path(*folder);
    if (videos) return *videos;
    auto home = utils::home_dir();
    if (!home) {
        return std::unexpected(TavikError::io(fmt::format("resolve Movies directory: {}; resolve home directory for Videos fallback: {}",
                                                          error_text(videos.error()), error_text(home.error()))));
    }
    const fs::path fallback = *home / "Videos";
    std::error_code ec;
    fs::create_directories(fallback, ec);
    if (ec) {
        return std::unexpected(TavikError::io(fmt::format("create Videos fallback directory {}: {}",
                                                          fallback.string(), os_error_text(ec.value()))));
    }
    return fallback;
}

}  // namespace managed_videos_dir

}  // namespace tavik::commands::project
