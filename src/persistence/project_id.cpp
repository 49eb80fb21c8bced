#include "persistence/project_id.hpp"

#include <fstream>

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "bridge/sidecar/server_link.hpp"
#include "persistence/dirs.hpp"
#include "state/app/project_domain.hpp"
#include "types/project.hpp"
#include "types/project_path.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

namespace {

constexpr std::string_view kProjectIdLogTarget = "tavik_app_lib::commands::project::project_id";

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

bool is_workspace_mode(ProjectStorageMode mode) {
    return mode == ProjectStorageMode::InlineWorkspace || mode == ProjectStorageMode::SplitWorkspace;
}

// The project's meta file is a small JSON object.
constexpr std::uintmax_t kMaxMetaBytes = 1 << 20;

Result<std::string> read_text(const fs::path& path) {
    auto text = utils::read_file_bytes(path, kMaxMetaBytes);
    if (!text) return std::unexpected(TavikError::io(text.error().to_string()));
    return std::move(*text);
}

// The file's JSON value, or none for any read or parse failure.
std::optional<nlohmann::json> read_meta_value(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    auto value = json::parse_value(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

Result<std::string> pretty_with_newline(const nlohmann::json& value) {
    auto text = json::to_pretty_text(value);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    text->push_back('\n');
    return std::move(*text);
}

// "io {ctx}: {error}" for a file-system failure, as the atomic writer says it.
TavikError atomic_write_failure(const utils::AtomicWriteError& error) {
    return TavikError::io(error.to_string());
}

// Sets a fresh id and "version" 3 in `object` and writes it atomically.
runtime::Task<Result<std::string>> write_promoted(fs::path path, nlohmann::json object) {
    std::string id = new_project_id();
    object["project_id"] = id;
    object["version"] = 3;
    auto bytes = pretty_with_newline(object);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    std::string text = std::move(*bytes);
    auto written = co_await utils::write_bytes_atomic(path, std::move(text));
    if (!written) co_return std::unexpected(atomic_write_failure(written.error()));
    co_return id;
}

}  // namespace

fs::path meta_path(const fs::path& root) {
    fs::path entry(types::WorkspaceEntryPath::from_root(root.string()).entry_path());
    return entry.replace_filename("meta.json");
}

std::string new_project_id() { return utils::Uuid::v4().to_string(); }

std::optional<std::string> project_id_of(const nlohmann::json& value) {
    auto raw = raw_project_id_of(value);
    if (!raw) return std::nullopt;
    auto id = utils::Uuid::parse(*raw);
    if (!id) return std::nullopt;
    return id->to_string();
}

std::optional<std::string> raw_project_id_of(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto member = value.find("project_id");
    if (member == value.end() || !member->is_string()) return std::nullopt;
    const std::string_view trimmed = trim(member->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<void> write_file(const fs::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return std::unexpected(TavikError::io(fmt::format("write {}: {}", path.string(), os_error_text(errno))));
    }
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.flush();
    if (!out) {
        return std::unexpected(TavikError::io(fmt::format("write {}: {}", path.string(), os_error_text(EIO))));
    }
    return {};
}

Result<std::string> initial_meta_json(std::string_view name, const std::optional<std::string>& project_id,
                                      const std::optional<bridge::sidecar::ServerLink>& server) {
    std::string id;
    if (project_id) {
        auto parsed = utils::Uuid::parse(*project_id);
        if (!parsed) {
            return std::unexpected(TavikError(error_kind::ProjectRepository{
                fmt::format("server returned an invalid project_id: invalid UUID text `{}`", *project_id)}));
        }
        id = parsed->to_string();
    } else {
        id = new_project_id();
    }
    nlohmann::json server_value = nullptr;
    if (server) {
        auto value = json::to_value(*server);
        if (!value) return std::unexpected(TavikError::serialization(value.error().to_string()));
        server_value = std::move(*value);
    }
    // nlohmann objects keep their keys sorted, so the members come out in
    // byte order.
    nlohmann::json document = {
        {"version", 3},
        {"project_id", id},
        {"name", std::string(name)},
        {"track_ui", nlohmann::json::object()},
        {"media_folders", nlohmann::json::array()},
        {"scratch_disk_path", nullptr},
        {"proxy_profile", nullptr},
        {"active_sequence_id", nullptr},
        {"server", std::move(server_value)},
    };
    return pretty_with_newline(document);
}

runtime::Task<Result<void>> write_meta_json_with_project_id(fs::path meta_dir, std::string name,
                                                            std::optional<std::string> project_id,
                                                            std::optional<bridge::sidecar::ServerLink> server) {
    auto text = initial_meta_json(name, project_id, server);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto work = [path = meta_dir / "meta.json", bytes = std::move(*text)]() { return write_file(path, bytes); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

std::optional<std::string> read_project_id_blocking(const fs::path& root) {
    auto value = read_meta_value(meta_path(root));
    if (!value) return std::nullopt;
    return project_id_of(*value);
}

runtime::Task<std::optional<std::string>> read_project_id(fs::path root) {
    auto work = [root = std::move(root)]() { return read_project_id_blocking(root); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<std::optional<std::string>> read_stored_project_id(fs::path root) {
    auto work = [root = std::move(root)]() -> std::optional<std::string> {
        auto value = read_meta_value(meta_path(root));
        if (!value) return std::nullopt;
        return raw_project_id_of(*value);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<std::optional<std::string>> promote_project_id(fs::path root, ProjectStorageMode mode) {
    if (!is_workspace_mode(mode)) co_return std::nullopt;
    auto lock = acquire_workspace_lifecycle_lock(root);
    if (!lock) {
        log::warn(kProjectIdLogTarget, "project id promotion could not acquire workspace lifecycle lock",
                  {{"error", lock.error().to_string()}, {"root", root.string()}});
        co_return std::nullopt;
    }
    auto read = [path = meta_path(root)]() { return read_meta_value(path); };
    std::optional<nlohmann::json> value = co_await runtime::spawn_blocking(std::move(read));
    if (!value || !value->is_object()) co_return std::nullopt;
    if (auto id = project_id_of(*value)) co_return id;
    if (auto raw = raw_project_id_of(*value)) {
        log::warn(kProjectIdLogTarget, "workspace project_id is not a UUID; refusing to rewrite identity",
                  {{"project_id", *raw}, {"root", root.string()}});
        co_return std::nullopt;
    }
    std::string id = new_project_id();
    (*value)["project_id"] = id;
    (*value)["version"] = 3;
    auto bytes = pretty_with_newline(*value);
    if (!bytes) {
        log::warn(kProjectIdLogTarget, "project id promotion could not serialize meta.json",
                  {{"error", bytes.error().to_string()}});
        co_return std::nullopt;
    }
    const fs::path path = meta_path(root);
    std::string text = std::move(*bytes);
    auto written = co_await utils::write_bytes_atomic(path, std::move(text));
    if (!written) {
        log::warn(kProjectIdLogTarget, "project id promotion failed; opening without a stable id",
                  {{"error", written.error().to_string()}, {"root", root.string()}});
        co_return std::nullopt;
    }
    log::info(kProjectIdLogTarget, "promoted workspace to sidecar version 3",
              {{"project_id", id}, {"root", root.string()}});
    co_return id;
}

runtime::Task<Result<std::string>> ensure_project_id_for_valid_workspace(fs::path root, ProjectStorageMode mode,
                                                                         const types::ProjectState& project) {
    if (!is_workspace_mode(mode)) {
        co_return std::unexpected(TavikError(error_kind::ProjectCorrupted{
            fmt::format("existing workspace is not safe to migrate: {}", state::app::debug_text(mode))}));
    }
    const fs::path meta = meta_path(root);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(meta, ec))) {
        auto id = co_await promote_project_id(root, mode);
        if (id) co_return std::move(*id);
        co_return std::unexpected(TavikError(error_kind::ProjectRepository{
            fmt::format("workspace metadata could not establish a stable project_id: {}", meta.string())}));
    }
    auto lock = acquire_workspace_lifecycle_lock(root);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    ec.clear();
    if (!fs::exists(fs::symlink_status(meta, ec))) {
        fs::path entry(types::WorkspaceEntryPath::from_root(root.string()).entry_path());
        std::error_code entry_ec;
        if (!fs::is_regular_file(fs::status(entry, entry_ec))) {
            co_return std::unexpected(TavikError(
                error_kind::ProjectCorrupted{fmt::format("validated workspace entry disappeared: {}", entry.string())}));
        }
        std::string id = new_project_id();
        auto rendered = render_meta_json(project, std::nullopt, project.project_info.name, id);
        if (!rendered) co_return std::unexpected(std::move(rendered.error()));
        std::string bytes = std::move(*rendered);
        auto written = co_await utils::write_bytes_atomic(meta, std::move(bytes));
        if (!written) co_return std::unexpected(atomic_write_failure(written.error()));
        co_return id;
    }
    // Written meanwhile by another window or process.
    auto read = [meta]() { return read_text(meta); };
    auto text = co_await runtime::spawn_blocking(std::move(read));
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto value = json::parse_value(*text);
    if (!value) co_return std::unexpected(TavikError::serialization(value.error().to_string()));
    if (auto id = project_id_of(*value)) co_return std::move(*id);
    if (value->is_object() && !raw_project_id_of(*value)) co_return co_await write_promoted(meta, std::move(*value));
    co_return std::unexpected(TavikError(
        error_kind::ProjectRepository{fmt::format("workspace metadata has an invalid project_id: {}", meta.string())}));
}

Result<std::string> render_meta_json(const types::ProjectState& project,
                                     const std::optional<bridge::sidecar::ServerLink>& server_link,
                                     std::string_view name, std::string_view project_id) {
    bridge::sidecar::AppMeta meta = bridge::sidecar::extract_app_meta(project, server_link);
    // A document that carries a stable id is a version 3 sidecar; the
    // extracted record still says 2.
    meta.version = 3;
    meta.project_id = std::string(project_id);
    meta.name = std::string(name);
    meta.media_clip_names.clear();
    meta.sequence_captions.clear();
    auto text = bridge::sidecar::write_app_meta_pretty(meta);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    text->push_back('\n');
    return std::move(*text);
}

runtime::Task<Result<std::string>> fork_project_id(fs::path root, std::string expected_id) {
    auto expected = utils::Uuid::parse(expected_id);
    if (!expected) {
        co_return std::unexpected(TavikError(error_kind::ProjectRepository{
            fmt::format("invalid expected project_id: invalid UUID text `{}`", expected_id)}));
    }
    auto lock = acquire_workspace_lifecycle_lock(root);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    const fs::path meta = meta_path(root);
    auto read = [meta]() { return read_text(meta); };
    auto text = co_await runtime::spawn_blocking(std::move(read));
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto value = json::parse_value(*text);
    if (!value) co_return std::unexpected(TavikError::serialization(value.error().to_string()));
    auto found = project_id_of(*value);
    if (!found) {
        co_return std::unexpected(TavikError(error_kind::ProjectRepository{"workspace has no valid project_id to fork"}));
    }
    const std::string canonical = expected->to_string();
    if (*found != canonical) {
        co_return std::unexpected(TavikError(error_kind::ProjectIdentityMismatch{
            canonical, fmt::format("{}, (identity changed before copy confirmation)", *found)}));
    }
    co_return co_await write_promoted(meta, std::move(*value));
}

}  // namespace tavik::commands::project
