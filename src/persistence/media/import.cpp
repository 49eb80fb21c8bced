#include "persistence/media/import.hpp"
#include "utils/json/value.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "persistence/dirs.hpp"
#include "persistence/media/import_support.hpp"
#include "state/project_watcher.hpp"
#include "types/import_record_files.hpp"
#include "utils/log.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::import {

namespace {

namespace fs = std::filesystem;

// The last normal component: "." pieces and empty pieces are no component,
// and a path that ends in ".." names a folder above, not a file.
std::string_view last_component(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") last = piece;
        start = end + 1;
    }
    return last == ".." ? std::string_view() : last;
}

bool dropped(char c) {
    constexpr std::string_view kDropped{"\"*/:<>?\\|\0", 10};
    return kDropped.find(c) != std::string_view::npos;
}

}  // namespace

std::string safe_import_file_name(std::string_view desired) {
    const std::string_view component = last_component(desired);
    if (component.empty()) return std::string(kFallbackImportName);
    std::string text = utils::lossy_utf8(component);
    std::erase_if(text, dropped);

    std::string name;
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = utils::unicode_space_at(text, i); n > 0) {
            pending_space = !name.empty();
            i += n;
            continue;
        }
        if (pending_space) name.push_back(' ');
        pending_space = false;
        name.push_back(text[i]);
        ++i;
    }
    if (name.empty() || name == "." || name == "..") return std::string(kFallbackImportName);
    return name;
}

std::string numbered_file_name(std::string_view file_name, int n) {
    const std::string name = utils::lossy_utf8(file_name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        // A trailing dot leaves an empty extension: the name is its own stem.
        const std::string stem = dot != std::string::npos && dot != 0 ? name.substr(0, dot) : name;
        return fmt::format("{} ({})", stem, n);
    }
    return fmt::format("{} ({}).{}", name.substr(0, dot), n, name.substr(dot + 1));
}

bool entry_is_free(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return ec || status.type() == fs::file_type::not_found;
}

namespace {

// The plain name, then its numbered forms up to kMaxNameNumber; nothing
// when every one is taken.
std::optional<fs::path> first_free_name(const fs::path& dir, std::string_view file_name) {
    fs::path plain = dir / fs::path(std::string(file_name));
    if (entry_is_free(plain)) return plain;
    for (int n = 2; n <= kMaxNameNumber; ++n) {
        fs::path candidate = dir / numbered_file_name(file_name, n);
        if (entry_is_free(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

Result<fs::path> unique_destination_in_dir(const fs::path& dir, std::string_view file_name) {
    if (auto free = first_free_name(dir, file_name)) return std::move(*free);
    return std::unexpected(TavikError::io("Too many name collisions in destination folder"));
}

namespace {

bool is_sidecar_name(std::string_view text) {
    constexpr std::string_view kSidecar = ".tavik";
    if (text.size() != kSidecar.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kSidecar[i]) return false;
    }
    return true;
}

}  // namespace

Result<void> reject_unsafe_relative_dir(const fs::path& relative_dir) {
    const auto refused = [] {
        return std::unexpected(TavikError::io("Destination must stay inside the project root and outside .tavik"));
    };
    if (relative_dir.has_root_directory() || relative_dir.has_root_name()) return refused();
    for (const fs::path& component : relative_dir) {
        const std::string& text = component.native();
        if (text.empty() || text == ".") continue;  // "a/" ends in an empty component
        if (text == ".." || is_sidecar_name(text)) return refused();
    }
    return {};
}

bool restore_from_orphans(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == ".." || !path.has_parent_path()) return false;
    const fs::path candidate = path.parent_path() / ".orphans" / name;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec) || ec) return false;
    // Both ends may lie in a watched project folder: neither is an outside edit.
    state::stamp_project_self_write(candidate);
    state::stamp_project_self_write(path);
    if (!utils::rename_noreplace(candidate, path)) return false;
    log::info(kImportLogTarget, "restored quarantined media still referenced by a live node",
              {{"path", utils::lossy_utf8(path.native())}});
    return true;
}

namespace {

// One source in link mode: restored from quarantine when missing, linked
// under a free name directly in the root, and recorded.
Result<types::ImportRecord> link_one(const fs::path& root, const std::string& source_text) {
    const fs::path source(source_text);
    std::error_code ec;
    const bool readable = fs::exists(fs::status(source, ec)) && !ec;
    if (!readable && !restore_from_orphans(source)) {
        return std::unexpected(TavikError::io("Source file not found: " + source_text));
    }
    const fs::path name = source.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(TavikError::io("Source has no file name"));
    }
    auto destination = first_free_name(root, name.native());
    if (!destination) return std::unexpected(TavikError::io("Too many name collisions in project root"));
    // symlink(2) refuses an existing entry, so a name taken since the check
    // above fails this source instead of replacing anything.
    state::stamp_project_self_write(*destination);
    fs::create_symlink(source, *destination, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec));

    fs::path relative = destination->lexically_relative(root);
    if (relative.empty()) relative = *destination;
    types::ImportRecord record{
        .media_id = utils::Uuid::v4(),
        .mode = types::ImportMode::Link,
        .imported_at = utc_now(),
        .original_path = source_text,
        .project_relative_path = relative.string(),
        .source_volume = std::nullopt,
    };
    // The link stays when its record cannot be written: nothing is rolled back.
    if (auto written = types::write_import_record_blocking(root, record); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return record;
}

}  // namespace

Result<ImportMediaResult> run_import(const ImportMediaRequest& request) {
    const fs::path root(request.project_root);
    auto lock = acquire_workspace_lifecycle_lock(root);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (!is_project_directory(root)) return std::unexpected(missing_project_entry_error(root));

    const types::ImportMode mode = request.mode.value_or(types::ImportMode::Link);
    ImportMediaResult result;
    result.records.reserve(request.paths.size());
    for (const std::string& source : request.paths) {
        Result<types::ImportRecord> one =
            mode == types::ImportMode::Copy
                ? Result<types::ImportRecord>(std::unexpected(TavikError::io("Import mode Copy is not implemented")))
                : link_one(root, source);
        if (one) {
            result.records.push_back(std::move(*one));
        } else {
            result.failures.push_back(ImportFailure{source, one.error().to_string()});
        }
    }
    return result;
}

}  // namespace tavik::commands::project::import

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::import::ImportMediaRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::import::ImportFailure);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::import::ImportMediaResult);
