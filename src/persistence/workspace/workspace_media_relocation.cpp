#include "persistence/workspace/workspace_media_relocation.hpp"

#include <exception>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "persistence/project_support.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "types/project.hpp"
#include "types/project_path.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

struct Transfer {
    fs::path source;
    fs::path target;
    bool private_copy = false;
};

// `path` relative to `root` when it lies inside, components joined by "/".
// A path that climbs out again with ".." (project files are outside input)
// is not inside: re-rooting it would place a link outside the target.
std::optional<std::string> inside(std::string_view path, const fs::path& root) {
    std::string rest;
    // The folder itself is no media file below it.
    if (!types::strip_path_prefix(path, root.native(), rest) || rest.empty()) return std::nullopt;
    for (const auto& component : fs::path(rest)) {
        if (component == "..") return std::nullopt;
    }
    return rest;
}

bool starts_with_components(std::string_view relative, std::string_view prefix) {
    std::string rest;
    return types::strip_path_prefix(relative, prefix, rest);
}

// Whether the project already lives in `target`: by components, and, when
// both exist, through links too, so that a folder reached by another name is
// never linked onto itself.
bool same_folder(const fs::path& old_root, const fs::path& target) {
    if (types::same_path_components(old_root.native(), target.native())) return true;
    auto same = same_workspace_root(old_root, target);
    return same && *same;
}

Result<void> run_transfers(const std::vector<Transfer>& transfers, std::set<fs::path>& missing) {
    for (const Transfer& t : transfers) {
        auto outcome = t.private_copy ? materialize_private_media_copy(t.source, t.target)
                                      : materialize_media_link(t.source, t.target);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (*outcome) missing.insert(t.source);
    }
    return {};
}

Result<void> create_parent(const fs::path& target) {
    const fs::path dir = target.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(TavikError::io(fmt::format("create {}: {}", dir.string(), error_text(ec))));
    return {};
}

}  // namespace

Result<bool> materialize_media_link(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(source, ec);
    if (own.type() == fs::file_type::not_found) return true;
    if (ec) return std::unexpected(TavikError::io(fmt::format("inspect {}: {}", source.string(), error_text(ec))));
    fs::path resolved = source;
    if (own.type() == fs::file_type::symlink) {
        fs::path text = fs::read_symlink(source, ec);
        if (ec) {
            return std::unexpected(TavikError::io(fmt::format("read link {}: {}", source.string(), error_text(ec))));
        }
        resolved = text.is_absolute() ? text : source.parent_path() / text;
    }
    if (!fs::exists(fs::status(resolved, ec)) || ec) return true;

    const fs::file_status there = fs::symlink_status(target, ec);
    if (ec || there.type() == fs::file_type::not_found) {
        if (auto made = create_parent(target); !made) return std::unexpected(std::move(made.error()));
        fs::create_symlink(resolved, target, ec);
        if (ec) return std::unexpected(TavikError::io(fmt::format("link {}: {}", target.string(), error_text(ec))));
        return false;
    }
    if (there.type() == fs::file_type::symlink) {
        fs::path text = fs::read_symlink(target, ec);
        if (!ec) {
            const fs::path absolute = text.is_absolute() ? text : target.parent_path() / text;
            if (types::same_path_components(absolute.native(), resolved.native())) return false;
        }
    }
    return std::unexpected(
        TavikError::edit_rejected("Save target already contains a different media file: " + target.string()));
}

Result<bool> materialize_private_media_copy(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    const fs::file_status status = fs::status(source, ec);
    if (status.type() == fs::file_type::not_found) return true;
    if (ec) return std::unexpected(TavikError::io(fmt::format("inspect {}: {}", source.string(), error_text(ec))));
    if (status.type() != fs::file_type::regular) {
        return std::unexpected(
            TavikError::edit_rejected("Canvas media path is not a regular file: " + source.string()));
    }
    const fs::file_status there = fs::symlink_status(target, ec);
    if (!ec && there.type() != fs::file_type::not_found) {
        return std::unexpected(
            TavikError::edit_rejected("Save target already contains a Canvas media file: " + target.string()));
    }
    if (auto made = create_parent(target); !made) return std::unexpected(std::move(made.error()));
    fs::copy_file(source, target, fs::copy_options::none, ec);
    if (ec) {
        return std::unexpected(TavikError::io(fmt::format("copy Canvas media {} to {}: {}", source.string(),
                                                          target.string(), error_text(ec))));
    }
    return false;
}

runtime::Task<Result<void>> relocate_media_for_workspace_target(fs::path target_root, types::ProjectState& project) {
    const auto old_root = workspace_root_for_project(project);
    if (!old_root) co_return Result<void>{};
    auto same = [old = *old_root, target_root] { return same_folder(old, target_root); };
    if (co_await runtime::spawn_blocking(std::move(same))) co_return Result<void>{};

    std::vector<Transfer> transfers;
    for (const types::MediaItem& item : project.media_items) {
        auto relative = inside(item.file_path, *old_root);
        if (!relative) continue;
        const bool canvas_media = starts_with_components(*relative, ".tavik/ai-studio/media");
        if (starts_with_components(*relative, ".tavik") && !canvas_media) {
            co_return std::unexpected(
                TavikError::edit_rejected("Media path must not live inside .tavik: " + item.file_path));
        }
        transfers.push_back({fs::path(item.file_path), target_root / *relative, canvas_media});
    }

    auto work = [transfers = std::move(transfers)]() -> Result<std::set<fs::path>> {
        std::set<fs::path> missing;
        // A transfer that throws must not leave the save believing the
        // files are in place.
        try {
            if (auto ran = run_transfers(transfers, missing); !ran) return std::unexpected(std::move(ran.error()));
        } catch (const std::exception& e) {
            return std::unexpected(TavikError::internal(std::string("workspace media transfer panicked: ") + e.what()));
        }
        return missing;
    };
    auto missing = co_await runtime::spawn_blocking(std::move(work));
    if (!missing) co_return std::unexpected(std::move(missing.error()));

    const auto under_old = [&](const std::optional<std::string>& pointer) {
        return pointer && inside(*pointer, *old_root).has_value();
    };
    for (types::MediaItem& item : project.media_items) {
        auto relative = inside(item.file_path, *old_root);
        if (!relative) continue;
        item.is_offline = missing->contains(fs::path(item.file_path));
        item.file_path = (target_root / *relative).string();
        if (under_old(item.thumbnail_path)) item.thumbnail_path.reset();
        if (under_old(item.proxy_path)) item.proxy_path.reset();
    }
    co_return Result<void>{};
}

}  // namespace tavik::commands::project
