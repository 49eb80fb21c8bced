#include "persistence/folder_dirs.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <set>
#include <system_error>
#include <unordered_map>

#include "utils/path_components.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDropped = std::string_view("\0\"*/:<>?\\|", 10);

constexpr std::array<std::string_view, 22> kReserved = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

const types::MediaFolder* find_folder(const std::vector<types::MediaFolder>& folders, const utils::Uuid& id) {
    for (const types::MediaFolder& folder : folders) {
        if (folder.id == id) return &folder;
    }
    return nullptr;
}

// `rest` with its last component taken off: none when `rest` is empty (the
// root itself), "" for a name directly in the root.
std::optional<std::string> parent_of(const std::string& rest) {
    if (rest.empty()) return std::nullopt;
    const auto slash = rest.rfind('/');
    return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

}  // namespace

std::string safe_path_component(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        if (kDropped.find(c) == std::string_view::npos) kept.push_back(c);
    }

    std::string out;
    out.reserve(kept.size());
    bool pending_space = false;
    for (std::size_t at = 0; at < kept.size();) {
        if (const std::size_t n = utils::unicode_space_at(kept, at); n > 0) {
            pending_space = !out.empty();
            at += n;
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(kept[at++]);
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "Bin";

    const std::string stem = ascii_upper(std::string_view(out).substr(0, out.find('.')));
    if (!stem.empty() && std::find(kReserved.begin(), kReserved.end(), stem) != kReserved.end()) out.push_back('_');
    return out;
}

std::size_t folder_depth(const std::vector<types::MediaFolder>& folders, std::size_t index) {
    std::size_t depth = 0;
    std::set<utils::Uuid> seen;
    const types::MediaFolder* current = &folders.at(index);
    while (current->parent_id) {
        if (!seen.insert(*current->parent_id).second) return std::numeric_limits<std::size_t>::max();
        const types::MediaFolder* parent = find_folder(folders, *current->parent_id);
        if (parent == nullptr) break;
        ++depth;
        current = parent;
    }
    return depth;
}

bool coerce_folder_names(std::vector<types::MediaFolder>& folders) {
    std::vector<std::size_t> order(folders.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::size_t> depths(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) depths[i] = folder_depth(folders, i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depths[a] < depths[b]; });

    bool changed = false;
    std::vector<std::size_t> done;
    done.reserve(folders.size());
    for (const std::size_t index : order) {
        types::MediaFolder& folder = folders[index];
        std::set<std::string> taken;
        for (const std::size_t other : done) {
            if (folders[other].parent_id == folder.parent_id) taken.insert(folders[other].name);
        }
        const std::string base = safe_path_component(folder.name);
        std::optional<std::string> chosen;
        if (!taken.contains(base)) chosen = base;
        for (int n = 1; !chosen && n <= 999; ++n) {
            std::string candidate = base + " (" + std::to_string(n) + ")";
            if (!taken.contains(candidate)) chosen = std::move(candidate);
        }
        if (!chosen) chosen = base + " (" + utils::Uuid::v4().to_string() + ")";
        if (*chosen != folder.name) {
            folder.name = std::move(*chosen);
            changed = true;
        }
        done.push_back(index);
    }
    return changed;
}

std::expected<fs::path, TavikError> folder_relative_dir(const std::vector<types::MediaFolder>& folders,
                                                         const std::optional<utils::Uuid>& folder_id) {
    std::vector<const std::string*> names;
    std::set<utils::Uuid> visited;
    for (std::optional<utils::Uuid> id = folder_id; id;) {
        if (!visited.insert(*id).second) {
            return std::unexpected(TavikError::edit_rejected("bin folder tree has a cycle at " + id->to_string()));
        }
        const types::MediaFolder* folder = find_folder(folders, *id);
        if (folder == nullptr) {
            return std::unexpected(TavikError::edit_rejected("bin folder " + id->to_string() + " not found"));
        }
        names.push_back(&folder->name);
        id = folder->parent_id;
    }
    fs::path out;
    for (auto name = names.rbegin(); name != names.rend(); ++name) out /= **name;
    return out;
}

void place_items_by_directory(const fs::path& project_root, const std::vector<types::MediaFolder>& folders,
                              std::vector<types::MediaItem>& items) {
    std::vector<types::MediaFolder> coerced = folders;
    coerce_folder_names(coerced);
    std::unordered_map<std::string, utils::Uuid> by_dir;
    for (const types::MediaFolder& folder : coerced) {
        if (auto dir = folder_relative_dir(coerced, folder.id)) by_dir.try_emplace(dir->generic_string(), folder.id);
    }

    std::error_code ec;
    const fs::path canonical_root = fs::canonical(project_root, ec);
    for (types::MediaItem& item : items) {
        if (item.folder_id && item.folder_id->is_nil()) continue;
        std::string rest;
        if (!utils::strip_path_prefix(item.file_path, project_root.native(), rest) &&
            (ec || !utils::strip_path_prefix(item.file_path, canonical_root.native(), rest))) {
            continue;
        }
        const std::optional<std::string> parent = parent_of(rest);
        if (!parent) continue;
        if (parent->empty()) {
            item.folder_id.reset();
            continue;
        }
        if (auto bin = by_dir.find(*parent); bin != by_dir.end()) item.folder_id = bin->second;
    }
}

std::optional<std::pair<utils::Uuid, bool>> adopt_directory_bins(std::vector<types::MediaFolder>& folders,
                                                                  const fs::path& relative_dir) {
    std::vector<std::string> names;
    for (const fs::path& part : relative_dir) {
        const std::string& text = part.native();
        if (text.empty() || part.has_root_path() || text == "." || text == "..") return std::nullopt;
        if (utils::lossy_utf8(text) != text || safe_path_component(text) != text) return std::nullopt;
        names.push_back(text);
    }
    if (names.empty()) return std::nullopt;

    std::optional<utils::Uuid> parent;
    bool created = false;
    for (const std::string& name : names) {
        const auto found = std::find_if(folders.begin(), folders.end(), [&](const types::MediaFolder& f) {
            return f.parent_id == parent && f.name == name;
        });
        if (found != folders.end()) {
            parent = found->id;
            continue;
        }
        types::MediaFolder made{utils::Uuid::v4(), name, parent};
        parent = made.id;
        folders.push_back(std::move(made));
        created = true;
    }
    return std::pair{*parent, created};
}

}  // namespace tavik::commands::project
