#include "media/import_folder_plan.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string_view>

#include "utils/utf8.hpp"

namespace tavik::commands::media::import_folder_plan {

namespace fs = std::filesystem;

namespace {

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string folder_bin_name(const fs::path& root, const std::vector<std::string>& sibling_names) {
    // The final component, untrimmed; "a/b/" names b like "a/b" does.
    fs::path last = root.filename();
    if (last.empty()) last = root.parent_path().filename();
    std::string base = utils::lossy_utf8(last.native());
    if (base.empty() || blank(base)) base = utils::lossy_utf8(root.native());
    const std::set<std::string_view> taken(sibling_names.begin(), sibling_names.end());
    if (!taken.contains(base)) return base;
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!taken.contains(candidate)) return candidate;
    }
}

// The components of `dir` after `root`, or none when `dir` does not lie
// at or under `root` (compared component by component).
std::optional<std::vector<fs::path>> components_below(const fs::path& root, const fs::path& dir) {
    auto r = root.begin();
    auto d = dir.begin();
    for (; r != root.end(); ++r) {
        if (r->empty()) continue;  // the trailing "" of "a/b/"
        while (d != dir.end() && d->empty()) ++d;
        if (d == dir.end() || *d != *r) return std::nullopt;
        ++d;
    }
    std::vector<fs::path> rest;
    for (; d != dir.end(); ++d) {
        if (!d->empty() && *d != ".") rest.push_back(*d);
    }
    return rest;
}

}  // namespace

FolderBinPlan plan_bins(const fs::path& root, const std::optional<utils::Uuid>& parent,
                        const std::vector<fs::path>& files, const std::vector<std::string>& sibling_names) {
    FolderBinPlan plan;
    const utils::Uuid root_bin = utils::Uuid::v4();
    plan.folders.push_back({root_bin, folder_bin_name(root, sibling_names), parent});

    std::map<fs::path, utils::Uuid> dir_bins;
    for (const fs::path& file : files) {
        utils::Uuid bin = root_bin;
        const fs::path dir = file.parent_path();
        if (auto below = dir.empty() ? std::nullopt : components_below(root, dir)) {
            fs::path current = root;
            for (const fs::path& component : *below) {
                current /= component;
                if (auto known = dir_bins.find(current); known != dir_bins.end()) {
                    bin = known->second;
                    continue;
                }
                const utils::Uuid made = utils::Uuid::v4();
                plan.folders.push_back({made, utils::lossy_utf8(component.native()), bin});
                dir_bins.emplace(current, made);
                bin = made;
            }
        }
        plan.file_bins[file.native()] = bin;
    }
    return plan;
}

}  // namespace tavik::commands::media::import_folder_plan
