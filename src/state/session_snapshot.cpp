#include "state/session_snapshot.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "state/session_snapshot_json.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::state::session_snapshot {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::state::session_snapshot";

}  // namespace

std::expected<fs::path, std::string> snapshot_path() {
    auto dir = utils::data_dir();
    if (!dir) return std::unexpected("Failed to resolve app data dir: " + dir.error().to_string());
    return *dir / FILE_NAME;
}

std::string open_path(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return {};
    if (auto root = types::resolve_workspace_root(fs::path(std::string(path)))) {
        return utils::lossy_utf8(root->native());
    }
    return std::string(path);
}

SessionSnapshot normalized(SessionSnapshot snapshot) {
    snapshot.project_path = open_path(snapshot.project_path);
    return snapshot;
}

std::optional<SessionSnapshot> load_at(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    auto snapshot = json::from_text<SessionSnapshot>(text);
    if (!snapshot) {
        log::warn(kLogTarget, "session snapshot unreadable, ignoring: " + snapshot.error().to_string());
        return std::nullopt;
    }
    if (snapshot->schema_version != SCHEMA_VERSION) {
        log::info(kLogTarget, "session snapshot schema " + std::to_string(snapshot->schema_version) +
                                  " != " + std::to_string(SCHEMA_VERSION) + ", ignoring");
        return std::nullopt;
    }
    if (!fs::exists(snapshot->project_path, error)) {
        log::info(kLogTarget, "session snapshot points at a missing project, ignoring");
        return std::nullopt;
    }
    return std::move(*snapshot);
}

std::optional<SessionSnapshot> load() {
    auto path = snapshot_path();
    if (!path) return std::nullopt;
    return load_at(*path);
}

void clear_at(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        log::warn(kLogTarget, "session snapshot clear failed: " + error.message());
    }
}

void clear() {
    auto path = snapshot_path();
    if (!path) return;
    clear_at(*path);
}

}  // namespace tavik::state::session_snapshot
