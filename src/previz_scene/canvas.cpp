#include "previz_scene/canvas.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "persistence/dirs.hpp"
#include "previz_scene/document_keeping.hpp"
#include "previz_scene/find_scenes.hpp"
#include "previz_scene/folder_name.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_scene_checks/checks.hpp"
#include "utils/debug_quote.hpp"
#include "utils/read_file.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::previz_scene::canvas {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxIntentBytes = 16u << 20;

bool holds_scene_file(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
    return fs::is_regular_file(fs::symlink_status(folder / "scene.json", ec));
}

// By components, after resolving "." and ".." in the text: a path that
// climbs out of the canvas is not in it, however it begins.
bool lies_in(const fs::path& root, const fs::path& path) {
    const fs::path r = root.lexically_normal();
    const fs::path p = path.lexically_normal();
    auto ri = r.begin();
    auto pi = p.begin();
    for (; ri != r.end(); ++ri, ++pi) {
        if (ri->empty() && std::next(ri) == r.end()) break;  // a trailing separator
        if (pi == p.end() || *ri != *pi) return false;
    }
    return true;
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

TavikError io_error(int error) { return TavikError::from_io(std::error_code(error, std::generic_category())); }

// `bytes` into "<folder>/.<name>.<uuid>.partial", then put in place as
// "<folder>/<name>" unless something arrived there meanwhile, which wins.
// The staging name is the writer's own, so two clones of one scene at once
// never write into the same file; a staging file that failed is removed.
Result<void> stage_then_place(const fs::path& folder, const std::string& name, std::string_view bytes) {
    const fs::path staging = folder / ("." + name + "." + utils::Uuid::v4().to_simple_string() + ".partial");
    const fs::path final_path = folder / name;
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(io_error(errno));
    auto failed = [&](int error) {
        ::unlink(staging.c_str());
        return std::unexpected(io_error(error));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
        done += static_cast<std::size_t>(n);
    }
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) return failed(synced != 0 ? synced : closed);
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int error = errno;
    if (error == EEXIST) {
        ::unlink(staging.c_str());
        return {};
    }
    if (error != EINVAL && error != ENOSYS) return failed(error);
    // A file system without the no-replace rename: checked just before.
    if (exists_no_follow(final_path)) {
        ::unlink(staging.c_str());
        return {};
    }
    std::error_code ec;
    fs::rename(staging, final_path, ec);
    if (ec) {
        ::unlink(staging.c_str());
        return std::unexpected(TavikError::from_io(ec));
    }
    return {};
}

}  // namespace

fs::path canvas_root(const fs::path& project) { return commands::project::ai_studio_media_root(project) / "Previz"; }

Result<fs::path> canvas_scene_dir(const fs::path& project, std::string_view id) {
    if (!checks::is_valid_id(id)) {
        return std::unexpected(
            TavikError::edit_rejected("scene id " + utils::debug_quoted(id) + " must be letters, digits, - or _"));
    }
    fs::path folder = canvas_root(project) / std::string(id);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec));
    return folder;
}

Result<fs::path> clone_to_canvas(const fs::path& project, const fs::path& scene_folder) {
    if (lies_in(canvas_root(project), scene_folder)) return scene_folder;
    auto scene = read_scene(scene_folder);
    if (!scene) return std::unexpected(std::move(scene.error()));
    auto folder = canvas_scene_dir(project, scene->id);
    if (!folder) return folder;
    if (!exists_no_follow(*folder / "scene.json")) {
        auto text = document_keeping(*scene, {});
        if (!text) return std::unexpected(std::move(text.error()));
        if (auto placed = stage_then_place(*folder, "scene.json", *text); !placed) {
            return std::unexpected(std::move(placed.error()));
        }
    }
    std::error_code ec;
    const fs::path intent = scene_folder / "intent.json";
    // Only the scene's own file: a link could carry anything into the canvas.
    if (fs::is_regular_file(fs::symlink_status(intent, ec)) && !exists_no_follow(*folder / "intent.json")) {
        auto bytes = utils::read_file_bytes(intent, kMaxIntentBytes);
        if (!bytes) return std::unexpected(bytes.error().to_tavik_error());
        if (auto placed = stage_then_place(*folder, "intent.json", *bytes); !placed) {
            return std::unexpected(std::move(placed.error()));
        }
    }
    return folder;
}

std::optional<fs::path> copy_of(const fs::path& project, const fs::path& scene_folder) {
    auto scene = read_scene(scene_folder);
    if (!scene || !checks::is_valid_id(scene->id)) return std::nullopt;
    fs::path copy = canvas_root(project) / scene->id;
    if (!holds_scene_file(copy)) return std::nullopt;
    return copy;
}

std::vector<fs::path> find_canvas_scenes(const fs::path& project) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(canvas_root(project), ec), end; !ec && it != end; it.increment(ec)) {
        // A link could lead out of the project; only real folders count.
        if (holds_scene_file(it->path())) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::optional<fs::path> canvas_scene_named(const fs::path& project, std::string_view name) {
    for (const fs::path& folder : find_canvas_scenes(project)) {
        auto scene = read_scene(folder);
        if (scene && scene->name == name) return folder;
    }
    return std::nullopt;
}

std::vector<AgentScene> scenes_for_agent(const fs::path& project) {
    std::vector<AgentScene> out;
    std::vector<fs::path> scenes;
    find_scenes::walk(project, 1, scenes);
    for (const fs::path& folder : scenes) {
        fs::path use = copy_of(project, folder).value_or(folder);
        auto scene = read_scene(use);
        if (!scene) continue;
        out.push_back(AgentScene{utils::lossy_utf8(folder.filename().native()), std::move(use), std::move(*scene)});
    }
    const std::size_t from_project = out.size();
    for (const fs::path& folder : find_canvas_scenes(project)) {
        const bool listed = std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(from_project),
                                        [&](const AgentScene& entry) { return entry.folder == folder; });
        if (listed) continue;
        auto scene = read_scene(folder);
        if (!scene) continue;
        std::string name = scene->name;
        out.push_back(AgentScene{std::move(name), folder, std::move(*scene)});
    }
    return out;
}

Result<fs::path> shots_dir(const fs::path& project, const fs::path& scene_folder) {
    if (!lies_in(canvas_root(project), scene_folder)) return scene_folder;
    auto scene = read_scene(scene_folder);
    if (!scene) return std::unexpected(std::move(scene.error()));
    std::vector<fs::path> scenes;
    find_scenes::walk(project, 1, scenes);
    for (const fs::path& folder : scenes) {
        if (folder.filename().native() == scene->name) return folder;
    }
    auto name = checked_folder_name(scene->name);
    return project / "Previz" / (name ? *name : std::string("Scene"));
}

Result<fs::path> ready_shots_dir(const fs::path& project, const fs::path& scene_folder) {
    auto folder = shots_dir(project, scene_folder);
    if (!folder) return folder;
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec));
    return folder;
}

}  // namespace tavik::previz_scene::canvas
