#include "persistence/sync/project_sync_lut_files.hpp"

#include <algorithm>
#include <cctype>

#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "types/project.hpp"
#include "utils/hash.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::project_sync_lut_files {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace document = project_sync_timeline_document;

namespace {

std::string lut_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool lut_is_utf8(const std::string& text) { return utils::lossy_utf8(text) == text; }

template <class V, class F>
void walk_luts(V& value, const F& visitor) {
    if (value.is_array()) {
        for (auto& element : value) walk_luts(element, visitor);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "input_lut" && it.value().is_string()) {
                visitor(it.value());
            } else {
                walk_luts(it.value(), visitor);
            }
        }
    }
}

}  // namespace

void visit_luts(Json& value, const std::function<void(Json&)>& visitor) { walk_luts(value, visitor); }
void visit_luts(const Json& value, const std::function<void(const Json&)>& visitor) { walk_luts(value, visitor); }

std::string outside_key(const fs::path& path, const std::set<std::string>& used) {
    std::string file_name = path.filename().string();
    if (file_name.empty() || !lut_is_utf8(file_name)) file_name = "look.cube";
    const std::string name = document::portable_file_name(file_name);
    std::string key = std::string(kOutsideLutFolder) + "/" + name;
    if (!used.contains(lut_lower(key))) return key;
    const std::string digits = utils::blake3_hex(utils::lossy_utf8(path.string())).substr(0, 8);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        return std::string(kOutsideLutFolder) + "/" + name.substr(0, dot) + " (" + digits + ")." + name.substr(dot + 1);
    }
    return std::string(kOutsideLutFolder) + "/" + name + " (" + digits + ")";
}

std::vector<LutFile> lut_files_in(const Json& sequences, const types::ProjectState& project) {
    std::set<std::string> absolute;
    visit_luts(sequences, [&](const Json& v) {
        const std::string& text = v.get_ref<const std::string&>();
        if (fs::path(text).is_absolute()) absolute.insert(text);
    });
    if (absolute.empty()) return {};
    const std::optional<fs::path> root = workspace_root_for_project(project);
    std::vector<std::pair<std::string, std::optional<std::string>>> found;
    std::set<std::string> used;
    for (const std::string& path : absolute) {
        std::optional<std::string> inside = root ? document::relative_key(fs::path(path), *root) : std::nullopt;
        if (inside) used.insert(lut_lower(*inside));
        found.emplace_back(path, std::move(inside));
    }
    std::vector<LutFile> out;
    for (auto& [path, inside] : found) {
        if (inside) {
            out.push_back(LutFile{*inside, fs::path(path)});
        } else {
            std::string key = outside_key(fs::path(path), used);
            used.insert(lut_lower(key));
            out.push_back(LutFile{std::move(key), fs::path(path)});
        }
    }
    std::sort(out.begin(), out.end(), [](const LutFile& a, const LutFile& b) { return a.key < b.key; });
    return out;
}

void luts_to_keys(Json& sequences, const std::vector<LutFile>& pairs) {
    if (pairs.empty()) return;
    visit_luts(sequences, [&](Json& v) {
        const fs::path current(v.get_ref<const std::string&>());
        for (const LutFile& pair : pairs) {
            if (current.lexically_normal() == pair.path.lexically_normal()) {
                v = std::string(kWorkspacePrefix) + pair.key;
                return;
            }
        }
    });
}

void luts_to_paths(Json& sequences, const fs::path& root) {
    visit_luts(sequences, [&](Json& v) {
        const std::string& text = v.get_ref<const std::string&>();
        if (text.size() <= 12 || !text.starts_with(kWorkspacePrefix)) return;
        const std::string key = text.substr(kWorkspacePrefix.size());
        if (!document::is_portable_key(key)) {
            v = nullptr;
            return;
        }
        v = utils::lossy_utf8((root / fs::path(key)).string());
    });
}

}  // namespace tavik::commands::project::project_sync_lut_files
