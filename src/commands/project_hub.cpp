#include "commands/project_hub.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "collab/media/workspace_root.hpp"
#include "persistence/hub/project_hub_json.hpp"
#include "ipc/bind.hpp"
#include "state/project_sessions.hpp"
#include "types/project_dir.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project_hub {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoragePrefix = ".tavik/storage";

struct Category {
    std::string_view name;
    std::array<std::string_view, 2> folders;  // matched ignoring ASCII case; empty slots unused
};

constexpr std::array<Category, 4> kCategories{{
    {"Prompts", {"Prompts", ""}},
    {"Characters", {"Characters", ""}},
    {"Environments", {"Environments", "Locations"}},
    {"Props", {"Props", ""}},
}};

bool equals_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string text_of(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// Milliseconds since 1970, truncated; none before 1970.
std::optional<std::uint64_t> modified_ms(const struct ::stat& metadata) {
    if (metadata.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(metadata.st_mtim.tv_sec) * 1000U +
           static_cast<std::uint64_t>(metadata.st_mtim.tv_nsec) / 1000000U;
}

// Files before folders ("file" sorts above "dir" in descending byte
// order), then the lower-cased names by their bytes; ties keep the
// listing order.
void sort_nodes(std::vector<HubNode>& nodes) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) keys.emplace_back(types::lower_case_name(nodes[i].name), i);
    std::ranges::stable_sort(keys, [&](const auto& a, const auto& b) {
        const std::string& kind_a = nodes[a.second].kind;
        const std::string& kind_b = nodes[b.second].kind;
        if (kind_a != kind_b) return kind_a > kind_b;
        return a.first < b.first;
    });
    std::vector<HubNode> sorted;
    sorted.reserve(nodes.size());
    for (const auto& key : keys) sorted.push_back(std::move(nodes[key.second]));
    nodes = std::move(sorted);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

HubNode placeholder(const fs::path& storage, std::string_view category) {
    HubNode node;
    node.rel_path = std::string(kStoragePrefix) + "/" + std::string(category);
    node.name = std::string(category);
    node.kind = "dir";
    node.abs_path = text_of(storage / std::string(category));
    return node;
}

}  // namespace

std::vector<HubNode> scan(const fs::path& folder, const std::string& prefix, unsigned depth, std::size_t& budget) {
    std::vector<HubNode> nodes;
    if (depth > HUB_MAX_DEPTH || budget == 0) return nodes;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return nodes;
    const int dir_fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (budget == 0) break;
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        // Hidden entries, `.tavik` among them, are never listed.
        if (!raw.empty() && raw.front() == '.') continue;
        struct ::stat metadata {};
        if (::fstatat(dir_fd, entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) continue;
        --budget;
        HubNode node;
        node.name = utils::lossy_utf8(raw);
        node.rel_path = prefix.empty() ? node.name : prefix + "/" + node.name;
        const fs::path path = folder / std::string(raw);
        if (S_ISDIR(metadata.st_mode)) {
            node.kind = "dir";
            node.children = scan(path, node.rel_path, depth + 1, budget);
        } else {
            node.kind = "file";
            node.size = static_cast<std::uint64_t>(metadata.st_size);
        }
        node.modified = modified_ms(metadata);
        node.abs_path = text_of(path);
        nodes.push_back(std::move(node));
    }
    sort_nodes(nodes);
    return nodes;
}

HubNode shelf_node(const fs::path& project_folder, std::size_t& budget) {
    const fs::path storage = project_folder / ".tavik" / "storage";
    std::vector<HubNode> found = scan(storage, std::string(kStoragePrefix), 1, budget);
    HubNode shelf;
    shelf.rel_path = std::string(kStoragePrefix);
    shelf.name = "storage";
    shelf.kind = "dir";
    shelf.abs_path = text_of(storage);
    for (const Category& category : kCategories) {
        auto taken = found.end();
        for (std::string_view folder : category.folders) {
            if (folder.empty()) continue;
            taken = std::ranges::find_if(
                found, [&](const HubNode& node) { return node.kind == "dir" && equals_ascii_case(node.name, folder); });
            if (taken != found.end()) break;
        }
        if (taken == found.end()) {
            shelf.children.push_back(placeholder(storage, category.name));
            continue;
        }
        HubNode node = std::move(*taken);
        found.erase(taken);
        node.name = std::string(category.name);
        shelf.children.push_back(std::move(node));
    }
    for (HubNode& rest : found) shelf.children.push_back(std::move(rest));
    return shelf;
}

std::vector<HubNode> hub_tree(const fs::path& project_folder) {
    std::size_t budget = HUB_NODE_BUDGET;
    HubNode shelf = shelf_node(project_folder, budget);
    std::vector<HubNode> top = scan(project_folder, "", 0, budget);
    top.push_back(std::move(shelf));
    return top;
}

runtime::Task<std::expected<std::vector<HubNode>, std::string>> project_hub_tree(
    std::shared_ptr<state::ProjectSession> session) {
    std::optional<fs::path> folder = co_await collab_media::workspace_root(*session);
    if (!folder) co_return std::vector<HubNode>{};
    auto walk = [folder = std::move(*folder)] { return hub_tree(folder); };
    try {
        co_return co_await runtime::spawn_blocking(std::move(walk));
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    }
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "project_hub_tree", &project_hub_tree, ipc::arg::session("state"));
}

}  // namespace tavik::commands::project_hub
