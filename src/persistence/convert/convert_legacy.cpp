#include "persistence/convert/convert_legacy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <limits>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/sidecar/app_meta.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/project_support.hpp"
#include "utils/hash.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
using state::local_project_repository::LegacyImportDocument;
using state::local_project_repository::WorkspaceAdoption;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;

constexpr std::string_view kConvertLegacyLogTarget = "tavik_app_lib::commands::project::convert_legacy";
constexpr std::string_view kCanvasFile = ".tavik/ai-studio/space-graph.json";

TavikError io_error(std::string text) { return TavikError::io(std::move(text)); }

// The sorted-key text content hashes are taken over.
Result<std::string> canonical_text(const nlohmann::json& value) {
    auto text = json::to_canonical_json(value);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    return std::move(*text);
}

std::string too_large_text() {
    return "the file is larger than " + std::to_string(kMaxLegacySourceBytes >> 20) + " MiB";
}

}  // namespace

std::expected<std::string, std::string> read_legacy_bytes_capped(const fs::path& path) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    std::string bytes;
    struct ::stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size > kMaxLegacySourceBytes) return std::unexpected(too_large_text());
        bytes.reserve(static_cast<std::size_t>(size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) break;
        // The size seen by fstat may be stale (a file that grows while read).
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxLegacySourceBytes) {
            return std::unexpected(too_large_text());
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

namespace {

bool is_non_negative_integer(const nlohmann::json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

bool is_array_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* m = member(object, key);
    return m && m->is_array();
}

bool is_string_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* m = member(object, key);
    return m && m->is_string();
}

std::uint32_t canvas_schema_version(const nlohmann::json& canvas) {
    const nlohmann::json* version = member(canvas, "version");
    if (version && is_non_negative_integer(*version) &&
        version->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(version->get<std::uint64_t>());
    }
    return 1;
}

// The document keeps the canonical text its digest is taken over, so the
// catalogue stores those bytes instead of writing the snapshot again.
Result<LegacyImportDocument> make_document(DocumentKind kind, std::uint32_t schema_version,
                                           nlohmann::json snapshot) {
    auto text = canonical_text(snapshot);
    if (!text) return std::unexpected(std::move(text.error()));
    std::string hash = hash_bytes(*text);
    return LegacyImportDocument{DocumentId::random(), kind,           schema_version,
                                std::move(snapshot),  std::move(hash), std::move(*text)};
}

// A document known only by its canonical text: its tree is never built.
LegacyImportDocument make_text_document(DocumentKind kind, std::uint32_t schema_version, std::string text) {
    std::string hash = hash_bytes(text);
    return LegacyImportDocument{DocumentId::random(), kind, schema_version, nlohmann::json(), std::move(hash),
                                std::move(text)};
}

// The folder's canvas as the catalogue may hold it: version 4 as it is, an
// older one of the same shape marked version 4, an older empty one dropped.
Result<std::optional<nlohmann::json>> read_recognized_canvas(const fs::path& path) {
    auto exists = path_exists(path);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::optional<nlohmann::json>();
    auto bytes = read_legacy_bytes_capped(path);
    if (!bytes) return std::unexpected(io_error("read " + display(path) + ": " + bytes.error()));
    auto parsed = json::parse_value(*bytes);
    if (!parsed) return std::unexpected(TavikError::serialization(parsed.error().to_string()));
    if (is_canvas_document(*parsed)) return std::optional<nlohmann::json>(std::move(*parsed));
    if (auto upgraded = upgrade_pre_v4_canvas(*parsed)) {
        log::info(kConvertLegacyLogTarget, "upgrading pre-v4 Canvas payload to v4", {{"path", display(path)}});
        return std::optional<nlohmann::json>(std::move(*upgraded));
    }
    const nlohmann::json* version = member(*parsed, "version");
    const bool newer = version && is_non_negative_integer(*version) && version->get<std::uint64_t>() >= 4;
    if (newer || canvas_payload_has_content(*parsed)) {
        return std::unexpected(
            error_kind::ProjectCorrupted{"legacy Canvas payload has an unrecognized shape: " + display(path)});
    }
    log::warn(kConvertLegacyLogTarget, "dropping empty pre-v4 Canvas payload", {{"path", display(path)}});
    return std::optional<nlohmann::json>();
}

}  // namespace

Result<bool> path_exists(const fs::path& path) {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    const int error = errno;
    if (error == ENOENT) return false;
    return std::unexpected(io_error("inspect " + display(path) + ": " + os_error_text(error)));
}

Result<void> validate_legacy_file(const fs::path& path) {
    auto exists = path_exists(path);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(io_error("Legacy project file not found: " + display(path)));
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(io_error("Not a file: " + display(path)));
    }
    const std::string extension = path.extension().native();
    const std::string_view bare = extension.empty() ? std::string_view() : std::string_view(extension).substr(1);
    if (!json::detail::valid_utf8(bare) || (bare != "tavik" && bare != "tavikproj")) {
        return std::unexpected(
            io_error("Unsupported legacy format (expected .tavik or .tavikproj): " + display(path)));
    }
    return {};
}

Result<fs::path> pick_unused_folder(const fs::path& parent, std::string_view base) {
    for (int counter = 0; counter <= 999; ++counter) {
        const std::string name = counter == 0 ? std::string(base) : std::string(base) + " " + std::to_string(counter);
        fs::path candidate = parent / name;
        auto exists = path_exists(candidate);
        if (!exists) return std::unexpected(std::move(exists.error()));
        if (!*exists) return candidate;
    }
    return std::unexpected(io_error("Could not find an unused folder name under " + display(parent) +
                                    " starting with " + std::string(base)));
}

std::string legacy_basename(const fs::path& path) {
    const std::string stem = path.stem().native();
    if (!stem.empty() && json::detail::valid_utf8(stem)) return stem;
    return "Imported Project";
}

void cleanup_owned_directory(const fs::path& path, std::string_view label) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return;
    log::warn(kConvertLegacyLogTarget, "failed to clean owned directory",
              {{"cleanup_error", os_error_text(ec.value())}, {"path", display(path)}, {"label", std::string(label)}});
}

TavikError unavailable_catalog_error(const std::optional<std::string>& failure) {
    return error_kind::ProjectRepository{failure ? *failure : "local project catalog unavailable"};
}

TavikError repository_error(const state::local_project_repository::RepositoryError& error) {
    return error_kind::ProjectRepository{error.to_string()};
}

std::string hash_bytes(std::string_view bytes) { return utils::blake3_hex(bytes); }

Result<std::string> hash_json(const nlohmann::json& value) {
    auto text = canonical_text(value);
    if (!text) return std::unexpected(std::move(text.error()));
    return hash_bytes(*text);
}

fs::path legacy_sidecar_path(const fs::path& legacy_file) {
    fs::path sidecar = legacy_file;
    sidecar.replace_extension("tavik.meta");
    return sidecar;
}

Result<LegacySourceIdentity> legacy_source_identity_blocking(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(io_error("resolve " + display(path) + ": " + os_error_text(ec.value())));

    LegacySourceIdentity id;
    auto source = read_legacy_bytes_capped(canonical);
    if (!source) return std::unexpected(io_error("read legacy " + display(canonical) + ": " + source.error()));
    id.source_bytes = std::move(*source);
    id.source_hash = hash_bytes(id.source_bytes);

    const fs::path sidecar = legacy_sidecar_path(canonical);
    auto exists = path_exists(sidecar);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) {
        auto bytes = read_legacy_bytes_capped(sidecar);
        if (!bytes) {
            return std::unexpected(io_error("read legacy sidecar " + display(sidecar) + ": " + bytes.error()));
        }
        if (auto meta = json::from_text<bridge::sidecar::AppMeta>(*bytes); !meta) {
            return std::unexpected(error_kind::ProjectCorrupted{
                "legacy metadata is invalid and cannot be migrated safely (" + display(sidecar) +
                "): " + meta.error().to_string()});
        }
        id.sidecar_hash = hash_bytes(*bytes);
        id.sidecar_bytes = std::move(*bytes);
        id.sidecar_name = sidecar.filename().native();
    }

    nlohmann::json document = nlohmann::json::object();
    document["sidecar_hash"] = id.sidecar_hash ? nlohmann::json(*id.sidecar_hash) : nlohmann::json(nullptr);
    document["source_hash"] = id.source_hash;
    document["source_path"] = display(canonical);
    document["version"] = 1;
    auto request = hash_json(document);
    if (!request) return std::unexpected(std::move(request.error()));
    id.source_path = std::move(canonical);
    id.request_hash = std::move(*request);
    id.import_key = "legacy:" + id.request_hash;
    return id;
}

runtime::Task<Result<LegacySourceIdentity>> legacy_source_identity(fs::path path) {
    auto work = [path = std::move(path)] { return legacy_source_identity_blocking(path); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

bool is_canvas_document(const nlohmann::json& value) {
    const nlohmann::json* version = member(value, "version");
    if (!version || !is_non_negative_integer(*version) || version->get<std::uint64_t>() != 4) return false;
    if (!is_string_member(value, "activeTabId")) return false;
    const nlohmann::json* tabs = member(value, "tabs");
    if (!tabs || !tabs->is_array()) return false;
    for (const nlohmann::json& tab : *tabs) {
        if (!is_string_member(tab, "id") || !is_string_member(tab, "title")) return false;
        const nlohmann::json* graph = member(tab, "graph");
        if (!graph || !graph->is_object() || !is_array_member(*graph, "nodes") || !is_array_member(*graph, "edges")) {
            return false;
        }
    }
    return true;
}

std::optional<nlohmann::json> upgrade_pre_v4_canvas(nlohmann::json value) {
    if (!value.is_object()) return std::nullopt;
    const nlohmann::json* version = member(value, "version");
    if (version && is_non_negative_integer(*version) && version->get<std::uint64_t>() > 3) return std::nullopt;
    value["version"] = 4;
    if (!is_canvas_document(value)) return std::nullopt;
    return value;
}

bool canvas_payload_has_content(const nlohmann::json& value) {
    if (value.is_object()) {
        for (const auto& [key, child] : value.items()) {
            if ((key == "nodes" || key == "edges") && child.is_array() && !child.empty()) return true;
            if (canvas_payload_has_content(child)) return true;
        }
    } else if (value.is_array()) {
        for (const nlohmann::json& child : value) {
            if (canvas_payload_has_content(child)) return true;
        }
    }
    return false;
}

Result<WorkspaceAdoption> build_workspace_adoption_with_canvas_blocking(
    const std::optional<nlohmann::json>& canvas_override, const utils::Uuid& project_id, const fs::path& root,
    const types::ProjectState& project) {
    auto plan = timeline_persistence_text(project);
    if (!plan) return std::unexpected(std::move(plan.error()));

    WorkspaceAdoption adoption;
    adoption.documents.push_back(make_text_document(DocumentKind::Timeline, 1, std::move(plan->snapshot_text)));

    std::optional<nlohmann::json> canvas;
    if (canvas_override) {
        if (!is_canvas_document(*canvas_override)) {
            return std::unexpected(error_kind::ProjectCorrupted{"Canvas override has an unrecognized shape"});
        }
        canvas = *canvas_override;
    } else {
        auto found = read_recognized_canvas(root / kCanvasFile);
        if (!found) return std::unexpected(std::move(found.error()));
        canvas = std::move(*found);
    }
    if (canvas) {
        const std::uint32_t schema = canvas_schema_version(*canvas);
        auto document = make_document(DocumentKind::Canvas, schema, std::move(*canvas));
        if (!document) return std::unexpected(std::move(document.error()));
        adoption.documents.push_back(std::move(*document));
    }

    auto assets = assets_persistence(project);
    if (!assets) return std::unexpected(std::move(assets.error()));

    const auto& info = project.project_info;
    adoption.project = {
        .id = types::project_model::ProjectId(project_id),
        .display_name = info.name,
        .created_at = info.created_at,
        .modified_at = info.modified_at,
        .last_opened_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
    };
    adoption.workspace_path = root;
    adoption.assets = std::move(*assets);
    adoption.path_bindings = std::move(plan->path_bindings);
    adoption.ownership = state::local_project_repository::CatalogProjectOwnership::unknown();
    return adoption;
}

runtime::Task<Result<WorkspaceAdoption>> build_workspace_adoption_with_canvas(
    std::optional<nlohmann::json> canvas_override, utils::Uuid project_id, fs::path root,
    const types::ProjectState& project) {
    auto work = [&] { return build_workspace_adoption_with_canvas_blocking(canvas_override, project_id, root, project); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::commands::project
