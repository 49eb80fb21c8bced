#include "state/session_snapshot.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "state/session_snapshot_json.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"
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

SessionSnapshot normalized(SessionSnapshot snapshot) {
    std::string& path = snapshot.project_path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The nearest folder, from the path upwards, that is (or holds) a
    // project's entry decides; the path itself is kept when none does.
    fs::path candidate = path;
    while (!candidate.empty()) {
        if (auto root = types::resolve_workspace_root(candidate)) {
            std::string root_text = root->string();
            while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
            if (!root_text.empty()) path = std::move(root_text);
            break;
        }
        fs::path parent = candidate.parent_path();
        if (parent == candidate) break;
        candidate = std::move(parent);
    }
    return snapshot;
}

std::optional<SessionSnapshot> load() {
    auto path = snapshot_path();
    if (!path) return std::nullopt;
    std::error_code error;
    if (!fs::exists(*path, error)) return std::nullopt;
    if (!fs::is_regular_file(*path, error)) {
        log::warn(kLogTarget, "session snapshot unreadable, ignoring: not a regular file");
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        log::warn(kLogTarget, "session snapshot unreadable, ignoring: could not read the file");
        return std::nullopt;
    }
    auto snapshot = json::from_text<SessionSnapshot>(text);
    if (!snapshot) {
        log::warn(kLogTarget, "session snapshot unreadable, ignoring: " + snapshot.error().to_string());
        return std::nullopt;
    }
    if (snapshot->schema_version != SCHEMA_VERSION) {
        log::info(kLogTarget, "session snapshot has another schema version, ignoring",
                  {{"schema_version", std::to_string(snapshot->schema_version)}});
        return std::nullopt;
    }
    if (!fs::exists(snapshot->project_path, error)) {
        log::info(kLogTarget, "session snapshot points at a missing project, ignoring");
        return std::nullopt;
    }
    return std::move(*snapshot);
}

void clear() {
    auto path = snapshot_path();
    if (!path) return;
    std::error_code error;
    fs::remove(*path, error);
    if (error) {
        log::warn(kLogTarget, "session snapshot clear failed", {{"error", error.message()}});
    }
}

}  // namespace tavik::state::session_snapshot
