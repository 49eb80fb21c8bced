// The eleven tools' operations other than the SQLite ones, which are the
// SQLite helpers' own.

#include "agent/tools/project_files_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "agent/tools/project_files_io.hpp"
#include "commands/media/text_file.hpp"
#include "commands/project/trash.hpp"
#include "media/document_text.hpp"
#include "media/import_inner.hpp"
#include "persistence/trash/trash_queue.hpp"
#include "platform/app_handle.hpp"
#include "previz_scene/compat.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/agent_inspection.hpp"
#include "state/project_watcher.hpp"
#include "types/media_kind.hpp"
#include "types/project_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::project_files_ops {

namespace {

namespace fs = std::filesystem;
namespace io = project_files_io;
using project_files::rejected;

bool has_extension(const fs::path& path, std::initializer_list<std::string_view> wanted) {
    const std::string ext = utils::ascii_lower(utils::lossy_utf8(path.extension().native()));
    for (std::string_view w : wanted) {
        if (ext.size() == w.size() + 1 && ext.substr(1) == w) return true;
    }
    return false;
}

// The whole text in a file that must not exist yet, flushed to disk; the
// file is gone again when any step fails.
Result<void> create_exclusive(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(TavikError::from_io(std::error_code(errno, std::generic_category())));
    std::size_t written = 0;
    int failure = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(path.c_str());
        return std::unexpected(TavikError::from_io(std::error_code(failure, std::generic_category())));
    }
    return {};
}

Result<void> remove_created(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec));
    return {};
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

bool binary_or_too_long(std::string_view text) {
    return text.size() > io::kWholeTextBytes || text.find('\0') != std::string_view::npos;
}

}  // namespace

std::string relative_text(const fs::path& root, const fs::path& file) {
    return utils::lossy_utf8(file.lexically_relative(root).generic_string());
}

runtime::Task<Result<nlohmann::json>> browse(const Call& call, fs::path folder) {
    const std::string prefix = folder == call.root ? std::string() : relative_text(call.root, folder);
    const std::uint64_t offset = call.args.offset;
    auto work = [folder, prefix, offset]() -> Result<nlohmann::json> {
        auto found = io::discover(folder);
        if (!found) return std::unexpected(rejected(found.error()));
        if (!prefix.empty()) {
            for (auto& entry : found->entries) {
                auto at = entry.find("path");
                if (at != entry.end() && at->is_string()) *at = prefix + "/" + at->get<std::string>();
            }
        }
        auto paged = io::page(found->entries, offset);
        if (!paged) return std::unexpected(rejected(paged.error()));
        (*paged)["scan_truncated"] = found->truncated;
        return std::move(*paged);
    };
    auto running1 = on_worker<nlohmann::json>(std::move(work));
    co_return co_await std::move(running1);
}

runtime::Task<Result<nlohmann::json>> read(const Call& call, fs::path file) {
    const std::uint64_t offset = call.args.offset;
    const std::uint64_t limit = call.args.limit.value_or(io::kPageCharacters);
    const bool pdf = has_extension(file, {"pdf"});
    auto work = [file, offset, limit, pdf]() -> Result<nlohmann::json> {
        if (pdf) {
            auto pages = media::document_text::read_pdf_pages(file);
            if (!pages) return std::unexpected(std::move(pages.error()));
            auto page = io::partial(media::document_text::pages_text(*pages), offset, limit);
            if (!page) return std::unexpected(rejected(page.error()));
            return std::move(*page);
        }
        auto page = io::read_page(file, offset, limit);
        if (!page) return std::unexpected(rejected(page.error()));
        return std::move(*page);
    };
    auto running2 = on_worker<nlohmann::json>(std::move(work));
    co_return co_await std::move(running2);
}

runtime::Task<Result<nlohmann::json>> create(const Call& call, fs::path file) {
    const std::string& text = call.args.text;
    if (binary_or_too_long(text) || types::MediaKind::from_path(utils::lossy_utf8(file.native())) != types::MediaKind::Text) {
        co_return std::unexpected(
            rejected("create supports project text files up to 1 MiB; use media tools for binary files"));
    }
    if (auto checked = previz_scene::compat::check_write(file, text); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    auto writing = [file, text]() { return create_exclusive(file, text); };
    auto running3 = on_worker<void>(std::move(writing));
    auto created = co_await std::move(running3);
    if (!created) co_return std::unexpected(std::move(created.error()));

    auto importing = media::import_media_inner(call.app, *call.state, {file.string()}, call.root.string(), std::nullopt);
    auto imported = co_await std::move(importing);
    if (!imported) {
        (void)remove_created(file);
        co_return std::unexpected(std::move(imported.error()));
    }
    if (imported->empty() || imported->front().is_offline) {
        if (auto removed = remove_created(file); !removed) co_return std::unexpected(std::move(removed.error()));
        co_return std::unexpected(rejected(
            "created file conflicts with an offline bin entry; restore it from Project Trash or choose another path"));
    }
    const std::string relative = relative_text(call.root, file);
    if (auto event = json::to_value(types::ProjectFilesEvent{{relative}, types::ProjectFilesChangeKind::Created})) {
        call.app.emit_all(state::PROJECT_FILES_CHANGED_EVENT, *event);
    }
    nlohmann::json out = nlohmann::json::object();
    out["path"] = relative;
    out["media_id"] = imported->front().id.to_string();
    out["sha256"] = io::digest(text);
    co_return out;
}

runtime::Task<Result<nlohmann::json>> edit(const Call& call, fs::path file) {
    auto reading = [file]() -> Result<std::string> {
        auto text = io::read_text(file);
        if (!text) return std::unexpected(rejected(text.error()));
        return std::move(*text);
    };
    auto running4 = on_worker<std::string>(std::move(reading));
    auto current = co_await std::move(running4);
    if (!current) co_return std::unexpected(std::move(current.error()));
    const auto& args = call.args;
    if (args.expected_sha256.empty() || io::digest(*current) != args.expected_sha256 || args.old_text.empty() ||
        occurrences(*current, args.old_text) != 1) {
        co_return std::unexpected(rejected("file changed or old_text is not a unique match; read again"));
    }
    std::string edited = *current;
    edited.replace(edited.find(args.old_text), args.old_text.size(), args.new_text);
    if (binary_or_too_long(edited)) co_return std::unexpected(rejected("edited text is binary or exceeds 1 MiB"));
    const std::string sha = io::digest(edited);
    auto writing = media::write_text_file_checked_inner(call.state, file.string(), std::move(edited), args.expected_sha256);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
    nlohmann::json out = nlohmann::json::object();
    out["sha256"] = sha;
    co_return out;
}

runtime::Task<Result<nlohmann::json>> remove(const Call& call, fs::path file) {
    using Expectation = project::trash::DeleteExpectation;
    std::optional<Expectation> expectation;
    if (!call.args.expected_sha256.empty()) {
        auto reading = [file]() -> Result<std::string> {
            auto text = io::read_text(file);
            if (!text) return std::unexpected(rejected(text.error()));
            return std::move(*text);
        };
        auto running5 = on_worker<std::string>(std::move(reading));
    auto current = co_await std::move(running5);
        if (!current) co_return std::unexpected(std::move(current.error()));
        expectation = Expectation{Expectation::Kind::ContentDigest, call.args.expected_sha256};
    } else if (!call.args.expected_modified.empty()) {
        expectation = Expectation{Expectation::Kind::ModifiedStamp, call.args.expected_modified};
    } else {
        co_return std::unexpected(
            rejected("pass expected_sha256 (read_project_file) or expected_modified (browse_project_files)"));
    }
    auto trashing = project::trash::trash_project_files_checked_inner(&call.app, call.state, {file.string()}, expectation);
    auto trashed = co_await std::move(trashing);
    if (!trashed) co_return std::unexpected(std::move(trashed.error()));
    auto receipt = json::to_value(*trashed);
    if (!receipt) co_return std::unexpected(TavikError::serialization(receipt.error().to_string()));
    nlohmann::json out = nlohmann::json::object();
    out["trash"] = std::move(*receipt);
    out["recovery"] = "Project Trash or editor Undo; no permanent deletion";
    out["bin_state"] = "offline until restored";
    co_return out;
}

runtime::Task<Result<nlohmann::json>> save_as_pdf(const Call& call, fs::path source) {
    if (!has_extension(source, {"htm", "html"})) {
        co_return std::unexpected(rejected("save_project_file_as_pdf prints an .html file"));
    }
    fs::path output;
    if (!call.args.output_path.empty()) {
        auto resolved = io::resolve(call.root, call.args.output_path, true);
        if (!resolved) co_return std::unexpected(rejected(resolved.error()));
        output = std::move(*resolved);
    } else {
        output = source;
        output.replace_extension("pdf");
    }
    if (!has_extension(output, {"pdf"})) co_return std::unexpected(rejected("output_path must end in .pdf"));
    std::error_code ec;
    if (fs::symlink_status(output, ec).type() != fs::file_type::not_found) {
        co_return std::unexpected(rejected("output_path already exists; choose another name"));
    }
    auto printing = project_files::print_pdf(source, call.root, output);
    auto printed = co_await std::move(printing);
    if (!printed) co_return std::unexpected(rejected(printed.error().message()));
    nlohmann::json out = std::move(*printed);
    out["path"] = relative_text(call.root, output);
    const auto bytes = fs::file_size(output, ec);
    out["bytes"] = ec ? 0 : bytes;
    co_return out;
}

runtime::Task<Result<nlohmann::json>> catalog(const Call& call) {
    std::optional<types::project_model::ProjectId> id;
    {
        auto held = co_await call.state->project.project_id.read();
        id = *held;
    }
    if (!id) co_return std::unexpected(rejected("save/register this project before inspecting the internal catalog"));
    const auto window_catalog = call.state->project.local_catalog.get();
    auto repository = window_catalog ? window_catalog->repository()
                                     : std::expected<std::shared_ptr<state::LocalProjectCatalog::Repository>, std::string>(
                                           std::unexpected(std::string()));
    if (!repository) co_return std::unexpected(rejected("project catalog is unavailable"));
    auto summarise = [shared = *repository, project = *id]() -> Result<nlohmann::json> {
        auto summary = state::local_project_repository::agent_project_summary(*shared, project);
        if (!summary) return std::unexpected(rejected(summary.error().to_string()));
        return std::move(*summary);
    };
    Result<nlohmann::json> summary = std::unexpected(TavikError::internal("catalog summary task failed"));
    try {
        auto running = runtime::spawn_blocking(std::move(summarise));
        summary = co_await std::move(running);
    } catch (const std::exception& e) {
        summary = std::unexpected(TavikError::internal(std::string("catalog summary task failed: ") + e.what()));
    }
    if (!summary) co_return std::unexpected(std::move(summary.error()));
    bool live_dirty = false;
    {
        auto watcher = co_await call.state->project.workspace_watcher.read();
        auto project = co_await call.state->project.project.read();
        live_dirty = project->is_dirty;
    }
    (*summary)["live_dirty"] = live_dirty;
    co_return std::move(*summary);
}

}  // namespace tavik::commands::agent_tools::project_files_ops
