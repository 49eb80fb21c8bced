#include "persistence/workspace/workspace_materialization.hpp"
#include "utils/json/value.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include <fmt/format.h>

#include "persistence/project_id.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::workspace_materialization {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::workspace_materialization";

// A stamp lists one hash per generated file; anything this large is not
// one and is not held in memory.
constexpr std::size_t kMaxStampBytes = 64u * 1024 * 1024;

enum class ReadFailure { Missing, TooLarge, Io };

struct ReadError {
    ReadFailure kind;
    int error_number = 0;
};

std::expected<std::string, ReadError> read_capped(const fs::path& path, std::size_t cap) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return std::unexpected(ReadError{e == ENOENT ? ReadFailure::Missing : ReadFailure::Io, e});
    }
    utils::UniqueFd owned(fd);
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadError{ReadFailure::Io, errno});
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > cap) return std::unexpected(ReadError{ReadFailure::TooLarge});
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_error_text(const ReadError& error) {
    if (error.kind == ReadFailure::TooLarge) return fmt::format("file is larger than {} bytes", kMaxStampBytes);
    return os_error_text(error.error_number);
}

}  // namespace

std::string_view to_text(FolderWriter writer) {
    switch (writer) {
        case FolderWriter::Unknown: return "Unknown";
        case FolderWriter::StampWithoutTimeline: return "StampWithoutTimeline";
        case FolderWriter::ThisCatalog: return "ThisCatalog";
        case FolderWriter::AnotherCatalog: return "AnotherCatalog";
    }
    return "Unknown";
}

fs::path stamp_path(const fs::path& sidecar_dir) { return sidecar_dir / kStampFileName; }

std::optional<MaterializationStamp> read_stamp_blocking(const fs::path& sidecar_dir) {
    const fs::path path = stamp_path(sidecar_dir);
    auto bytes = read_capped(path, kMaxStampBytes);
    if (!bytes) {
        if (bytes.error().kind != ReadFailure::Missing) {
            log::warn(kLogTarget, "workspace stamp unreadable",
                      {{"path", path.string()}, {"error", read_error_text(bytes.error())}});
        }
        return std::nullopt;
    }
    auto stamp = json::from_text<MaterializationStamp>(*bytes);
    if (!stamp) {
        log::warn(kLogTarget, "workspace stamp is malformed",
                  {{"path", path.string()}, {"error", stamp.error().to_string()}});
        return std::nullopt;
    }
    if (stamp->schema != kStampSchema) {
        log::warn(kLogTarget, "workspace stamp has an unknown schema", {{"schema", std::to_string(stamp->schema)}});
        return std::nullopt;
    }
    return std::move(*stamp);
}

runtime::Task<std::optional<MaterializationStamp>> read_stamp(fs::path sidecar_dir) {
    auto work = [dir = std::move(sidecar_dir)] { return read_stamp_blocking(dir); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

json::Result<std::string> stamp_text(const MaterializationStamp& stamp) { return json::to_pretty_text(stamp); }

runtime::Task<void> write_stamp(fs::path sidecar_dir, MaterializationStamp stamp) {
    const fs::path path = stamp_path(sidecar_dir);
    auto text = stamp_text(stamp);
    if (!text) {
        log::warn(kLogTarget, "workspace stamp not written",
                  {{"path", path.string()}, {"error", text.error().to_string()}});
        co_return;
    }
    auto written = co_await utils::write_bytes_atomic(path, std::move(*text));
    if (!written) {
        log::warn(kLogTarget, "workspace stamp not written",
                  {{"path", path.string()}, {"error", written.error().to_string()}});
    }
}

std::optional<std::string> relative_key(const fs::path& base, const fs::path& path) {
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end(); ++b, ++p) {
        // A trailing separator of `base` ends in an empty component.
        if (b->empty() && std::next(b) == base.end()) break;
        if (p == path.end() || *p != *b) return std::nullopt;
    }
    std::string key;
    for (; p != path.end(); ++p) {
        const std::string& name = p->native();
        if (name.empty() && std::next(p) == path.end()) break;  // trailing separator
        if (name.empty() || name == "." || name == ".." || p->has_root_directory() || p->has_root_name() ||
            name.find('/') != std::string::npos || utils::lossy_utf8(name) != name) {
            return std::nullopt;
        }
        if (!key.empty()) key.push_back('/');
        key += name;
    }
    return key;
}

std::string content_hash(std::string_view bytes) { return utils::blake3_hex(bytes); }

repo::RepositoryResult<std::optional<std::pair<RevisionId, std::uint64_t>>> revision_at_or_below(
    repo::SqliteProjectRepository& repository, const types::project_model::DocumentId& document,
    std::optional<std::uint64_t> bound) {
    std::optional<RevisionNumber> before;
    if (bound && *bound != std::numeric_limits<std::uint64_t>::max()) before = RevisionNumber{*bound + 1};
    auto rows = repo::list_document_revisions(repository, document, before, 1);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return std::nullopt;
    return std::pair{rows->front().revision_id, rows->front().revision_number.value};
}

repo::RepositoryResult<std::optional<CatalogTimeline>> catalog_timeline(repo::SqliteProjectRepository& repository,
                                                                        const ProjectId& project_id,
                                                                        const MaterializationStamp* stamp) {
    auto head = repo::load_project_document_head(repository, project_id, DocumentKind::Timeline);
    if (!head) return std::unexpected(std::move(head.error()));
    if (!*head) return std::nullopt;
    const auto document = (*head)->document_id;
    auto newest = revision_at_or_below(repository, document, std::nullopt);
    if (!newest) return std::unexpected(std::move(newest.error()));
    if (!*newest) return std::nullopt;
    CatalogTimeline view{document, (*newest)->first, (*newest)->second, std::nullopt};
    if (stamp && stamp->timeline_head && stamp->timeline_head->revision <= view.head_revision) {
        const std::uint64_t wanted = stamp->timeline_head->revision;
        auto at = revision_at_or_below(repository, document, wanted);
        if (!at) return std::unexpected(std::move(at.error()));
        if (*at && (*at)->second == wanted) view.revision_at_stamp = (*at)->first;
    }
    return view;
}

FolderWriter classify_folder_writer(const std::optional<MaterializationStamp>& stamp,
                                    const std::optional<ProjectId>& project_id,
                                    const std::optional<CatalogTimeline>& catalog) {
    if (!stamp) return FolderWriter::Unknown;
    if (stamp->project_id != project_id) return FolderWriter::Unknown;
    if (!stamp->timeline_document_id) return FolderWriter::StampWithoutTimeline;
    if (!catalog) return FolderWriter::Unknown;
    if (*stamp->timeline_document_id != catalog->document_id) return FolderWriter::AnotherCatalog;
    if (!stamp->timeline_head) return FolderWriter::ThisCatalog;
    const TimelineHead& head = *stamp->timeline_head;
    if (head.revision == catalog->head_revision && head.revision_id == catalog->head_revision_id) {
        return FolderWriter::ThisCatalog;
    }
    if (head.revision >= catalog->head_revision) return FolderWriter::AnotherCatalog;
    return catalog->revision_at_stamp == head.revision_id ? FolderWriter::ThisCatalog : FolderWriter::AnotherCatalog;
}

runtime::Task<WriteTarget> write_target(fs::path sidecar_dir, state::app::AppState& state) {
    WriteTarget target;
    target.stamp = co_await read_stamp(sidecar_dir);
    target.root = sidecar_dir.has_parent_path() ? sidecar_dir.parent_path() : sidecar_dir;
    if (auto text = co_await read_project_id(target.root)) {
        if (auto id = ProjectId::parse(*text)) target.project_id = *id;
    }
    if (target.project_id) {
        if (auto catalog = state.project.local_catalog.get()) {
            if (auto repository = catalog->repository()) {
                const MaterializationStamp* stamp = target.stamp ? &*target.stamp : nullptr;
                auto view = catalog_timeline(**repository, *target.project_id, stamp);
                if (view) {
                    target.catalog = std::move(*view);
                } else {
                    log::warn(kLogTarget, "catalog Timeline unreadable for stamp",
                              {{"error", view.error().to_string()}});
                }
            }
        }
    }
    target.writer = classify_folder_writer(target.stamp, target.project_id, target.catalog);
    co_return target;
}

bool written_by_this_writer(const WriteTarget& target, const fs::path& sidecar_dir, const fs::path& path) {
    const auto key = relative_key(sidecar_dir, path);
    if (!key) return false;
    if (target.writer != FolderWriter::StampWithoutTimeline && target.writer != FolderWriter::ThisCatalog) {
        return false;
    }
    if (!target.stamp) return false;
    const auto recorded = target.stamp->files.find(*key);
    if (recorded == target.stamp->files.end()) return false;
    auto bytes = read_capped(path, std::numeric_limits<std::size_t>::max());
    if (!bytes) return false;
    return recorded->second == content_hash(*bytes);
}

MaterializationStamp stamp_for_written_files(const WriteTarget& target, const fs::path& sidecar_dir,
                                             const std::vector<std::pair<fs::path, std::string_view>>& written) {
    MaterializationStamp stamp;
    stamp.project_id = target.project_id;
    if (target.catalog) {
        stamp.timeline_document_id = target.catalog->document_id;
        stamp.timeline_head = TimelineHead{target.catalog->head_revision, target.catalog->head_revision_id};
    }
    for (const auto& [path, bytes] : written) {
        if (auto key = relative_key(sidecar_dir, path)) stamp.files[*key] = content_hash(bytes);
    }
    return stamp;
}

runtime::Task<Result<void>> claim_adopted_folder(const types::ProjectState& project, fs::path root,
                                                 repo::SqliteProjectRepository& repository, ProjectId project_id) {
    auto rendered = render_workspace(project, root);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    std::vector<fs::path> paths;
    paths.reserve(rendered->files.size());
    for (const FileWrite& file : rendered->files) paths.push_back(file.path);
    auto hash_files = [sidecar = rendered->sidecar_dir, paths = std::move(paths)] {
        std::map<std::string, std::string> files;
        for (const fs::path& path : paths) {
            const auto key = relative_key(sidecar, path);
            if (!key) continue;
            auto bytes = read_capped(path, std::numeric_limits<std::size_t>::max());
            if (!bytes) continue;
            files[*key] = content_hash(*bytes);
        }
        return files;
    };
    auto files = co_await runtime::spawn_blocking(std::move(hash_files));

    auto view = catalog_timeline(repository, project_id, nullptr);
    if (!view) co_return std::unexpected(TavikError(error_kind::ProjectRepository{view.error().to_string()}));

    MaterializationStamp stamp;
    stamp.project_id = project_id;
    if (*view) {
        stamp.timeline_document_id = (*view)->document_id;
        stamp.timeline_head = TimelineHead{(*view)->head_revision, (*view)->head_revision_id};
    }
    stamp.files = std::move(files);
    co_await write_stamp(rendered->sidecar_dir, std::move(stamp));
    co_return Result<void>{};
}

}  // namespace tavik::commands::project::workspace_materialization

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::workspace_materialization::TimelineHead);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::workspace_materialization::MaterializationStamp);
