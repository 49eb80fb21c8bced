// Filed names, free shelf names, the staging of dropped files and the
// upload command that stages them before the media pass runs.

#include "persistence/storage/project_storage_staging.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "collab/media/paths.hpp"
#include "collab/media/target.hpp"
#include "persistence/storage/project_storage.hpp"
#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_storage {

namespace fs = std::filesystem;

namespace {


bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_if(std::string_view text, bool (*drop)(char)) {
    while (!text.empty() && drop(text.front())) text.remove_prefix(1);
    while (!text.empty() && drop(text.back())) text.remove_suffix(1);
    return text;
}

// The file name of a path as its last component gives it ("a/b/" names
// "b"); empty for none and for "." or "..".
std::string source_name(const fs::path& source) {
    std::string text = source.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const fs::path name = fs::path(text).filename();
    if (name == "." || name == "..") return {};
    return utils::lossy_utf8(name.native());
}

// The extension of a name after its last ".", unless that "." leads the
// name (".env" has none); an empty one counts as none.
std::optional<std::string_view> extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return name.substr(dot + 1);
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string os_text(const std::error_code& ec) {
    return ec.category() == std::generic_category() || ec.category() == std::system_category()
               ? os_error_text(ec.value())
               : ec.message();
}

std::string filed_name(const fs::path& source, const std::optional<std::string>& display_name) {
    std::string name = source_name(source);
    if (!display_name) return name;
    std::string_view trimmed = trim_if(*display_name, is_blank);
    if (trimmed.empty()) return name;
    std::string d(trimmed);
    std::ranges::replace(d, '/', '_');
    std::ranges::replace(d, '\\', '_');
    std::string_view cleaned = trim_if(d, [](char c) { return c == '.'; });
    cleaned = trim_if(cleaned, is_blank);
    if (cleaned.empty()) return name;
    const auto ext = extension_of(name);
    if (!ext) return std::string(cleaned);
    const std::size_t dot = cleaned.rfind('.');
    if (dot != std::string_view::npos && equal_ascii_case(cleaned.substr(dot + 1), *ext)) return std::string(cleaned);
    return std::string(cleaned) + "." + std::string(*ext);
}

fs::path free_shelf_path(const fs::path& folder, std::string_view name) {
    const auto taken = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    };
    fs::path first = folder / std::string(name);
    if (!taken(first)) return first;
    const std::size_t dot = name.rfind('.');
    const bool split = dot != std::string_view::npos && dot != 0;
    const std::string stem(split ? name.substr(0, dot) : name);
    const std::string extension(split ? name.substr(dot) : std::string_view{});
    for (std::uint64_t n = 2;; ++n) {
        fs::path candidate = folder / (stem + " " + std::to_string(n) + extension);
        if (!taken(candidate)) return candidate;
    }
}

std::expected<void, std::string> stage_on_shelf(const fs::path& source, const std::optional<std::string>& clip_name,
                                                const fs::path& shelf_folder, const fs::path& project_folder,
                                                const std::shared_ptr<state::WorkspaceWatcher>& watcher) {
    const std::string source_text = utils::lossy_utf8(source.native());
    if (auto rel = collab_media::rel_path_for(source_text, project_folder);
        rel && rel->size() > kShelfRootRel.size() && rel->starts_with(kShelfPrefix)) {
        return {};
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    if (ec) return std::unexpected(os_text(ec));
    if (size > kShareLimitBytes) return std::unexpected(std::string("file is larger than the 500 MB share limit"));
    const std::string name = filed_name(source, clip_name);
    if (name.empty()) return std::unexpected(std::string("path has no file name"));

    const fs::path target = shelf_folder / name;
    std::error_code target_error;
    const std::uintmax_t target_size = fs::file_size(target, target_error);
    if (!target_error && target_size == size) {
        auto target_hash = collab_media::file_content_hash(target);
        if (!target_hash) return std::unexpected(os_text(target_hash.error()));
        auto source_hash = collab_media::file_content_hash(source);
        if (!source_hash) return std::unexpected(os_text(source_hash.error()));
        if (*target_hash == *source_hash) return {};
    }

    fs::path destination = free_shelf_path(shelf_folder, name);
    const fs::path staging = shelf_folder / ("." + name + "." + utils::Uuid::v4().to_string() + ".part");
    project::stamp_own_write(watcher, staging);
    const auto drop_staging = [&staging] {
        std::error_code ignored;
        fs::remove(staging, ignored);
    };
    fs::copy_file(source, staging, fs::copy_options::none, ec);
    if (ec) {
        drop_staging();
        return std::unexpected(os_text(ec));
    }
    for (;;) {
        project::stamp_own_write(watcher, destination);
        auto renamed = utils::rename_noreplace(staging, destination);
        if (renamed) return {};
        if (renamed.error() != std::errc::file_exists) {
            drop_staging();
            return std::unexpected(os_text(renamed.error()));
        }
        // Another writer took the name between the search and the rename.
        destination = free_shelf_path(shelf_folder, name);
    }
}

runtime::Task<Answer<collab_media::SyncUpReport>> project_storage_upload(platform::AppHandle* app, Session session,
                                                                         Client client,
                                                                         std::string expected_project_id,
                                                                         std::vector<std::string> paths,
                                                                         std::optional<std::string> folder) {
    state::app::AppState& state = session->state();
    std::optional<std::string> expected = std::move(expected_project_id);
    auto target = co_await collab_media::resolve_target(state, std::move(expected));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto shelf_folder = shelf_target(target->root, folder);
    if (!shelf_folder) co_return std::unexpected(std::move(shelf_folder.error()));

    std::vector<std::optional<std::string>> clip_names;
    {
        auto project = co_await state.project.project.read();
        for (const std::string& path : paths) {
            std::optional<std::string> clip;
            for (const auto& item : project->media_items) {
                if (utils::lossy_utf8(item.file_path) == path) {
                    clip = item.clip_name;
                    break;
                }
            }
            clip_names.push_back(std::move(clip));
        }
    }

    struct Staged {
        std::optional<std::string> failure;  // a failure of the shelf folder itself
        std::uint64_t large = 0;
        std::uint64_t failed = 0;
    };
    auto watcher = co_await project::workspace_watcher_of(state);
    auto stage_all = [paths, clip_names = std::move(clip_names), shelf = *shelf_folder, root = target->root,
                      watcher = std::move(watcher)] {
        Staged out;
        std::error_code ec;
        stamp_folders_to_make(watcher, root, shelf);
        fs::create_directories(shelf, ec);
        if (ec) {
            out.failure = os_text(ec);
            return out;
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const fs::path source = paths[i];
            std::error_code stat_error;
            const std::uintmax_t size = fs::file_size(source, stat_error);
            if (stat_error) {
                log::warn(kLog, "project storage: cannot stat drop",
                          {{"path", paths[i]}, {"error", os_text(stat_error)}});
                ++out.failed;
                continue;
            }
            if (size > kShareLimitBytes) {
                ++out.large;
                continue;
            }
            if (auto staged = stage_on_shelf(source, clip_names[i], shelf, root, watcher); !staged) {
                log::warn(kLog, "project storage: staging failed", {{"path", paths[i]}, {"error", staged.error()}});
                ++out.failed;
            }
        }
        return out;
    };
    Staged staged = co_await runtime::spawn_blocking(std::move(stage_all));
    if (staged.failure) co_return std::unexpected(std::move(*staged.failure));

    std::string project_id = target->project_id;
    fs::path root = target->root;
    auto report = co_await collab_media::sync_up(app, *client, std::move(project_id), std::move(root));
    if (!report) co_return std::unexpected(std::move(report.error()));
    report->skipped_large += staged.large;
    report->failed += staged.failed;
    co_return *report;
}

}  // namespace tavik::commands::project_storage
