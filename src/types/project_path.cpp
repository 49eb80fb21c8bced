#include "types/project_path.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tavik::types {

namespace {

constexpr std::string_view kTavikFolder = ".tavik";
constexpr std::string_view kEntryFile = "project.tavik";

// Drops trailing separators (a lone `/` stays) and trailing `.` components
// (a leading `.` of a relative path stays).
std::string_view trim_tail(std::string_view p) {
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        if (p.size() >= 2 && p.back() == '.' && p[p.size() - 2] == '/') {
            p.remove_suffix(1);
            continue;
        }
        return p;
    }
}

struct LastComponent {
    std::string_view text;   // the component itself
    std::string_view before; // everything before it, untrimmed
    bool exists = false;     // false for the empty path and the root
};

LastComponent last_component(std::string_view path) {
    const std::string_view p = trim_tail(path);
    if (p.empty() || p == "/") return {};
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return {p, {}, true};
    return {p.substr(slash + 1), p.substr(0, slash + 1), true};
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join(std::string_view base, std::string_view name) {
    std::string out;
    out.reserve(base.size() + 1 + name.size());
    out.append(base);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace

std::optional<std::string_view> path_name(std::string_view path) {
    const LastComponent last = last_component(path);
    if (!last.exists || last.text == "." || last.text == "..") return std::nullopt;
    return last.text;
}

std::optional<std::string_view> path_parent(std::string_view path) {
    const LastComponent last = last_component(path);
    if (!last.exists) return std::nullopt;
    return trim_tail(last.before);
}

bool WorkspaceEntryPath::has_entry_shape(std::string_view path) {
    if (path_name(path) != kEntryFile) return false;
    const auto parent = path_parent(path);
    return parent && path_name(*parent) == kTavikFolder;
}

std::optional<WorkspaceEntryPath> WorkspaceEntryPath::parse(std::string&& path) {
    if (!has_entry_shape(path)) return std::nullopt;
    return WorkspaceEntryPath(std::move(path));
}

std::optional<WorkspaceEntryPath> WorkspaceEntryPath::parse(std::string_view path) {
    if (!has_entry_shape(path)) return std::nullopt;
    return WorkspaceEntryPath(std::string(path));
}

WorkspaceEntryPath WorkspaceEntryPath::from_root(std::string_view r) {
    std::string out;
    out.reserve(r.size() + 1 + kTavikFolder.size() + 1 + kEntryFile.size());
    out.append(r);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(kTavikFolder).push_back('/');
    out.append(kEntryFile);
    return WorkspaceEntryPath(std::move(out));
}

std::string WorkspaceEntryPath::root_path() const {
    const auto parent = path_parent(path_);
    const auto root = parent ? path_parent(*parent) : std::nullopt;
    return std::string(root.value_or(std::string_view()));
}

std::optional<std::filesystem::path> resolve_workspace_root(const std::filesystem::path& path) {
    const std::string& p = path.native();
    if (WorkspaceEntryPath::has_entry_shape(p)) {
        const auto parent = path_parent(p);
        const auto root = path_parent(*parent);
        return std::filesystem::path(std::string(root ? *root : std::string_view()));
    }
    if (path_name(p) == kTavikFolder && is_regular_file(join(p, kEntryFile))) {
        return std::filesystem::path(std::string(*path_parent(p)));
    }
    if (is_regular_file(WorkspaceEntryPath::from_root(p).entry_path())) return path;
    return std::nullopt;
}

std::filesystem::path normalize_project_source_path(const std::filesystem::path& path) {
    const auto entry = WorkspaceEntryPath::parse(std::string_view(path.native()));
    const std::filesystem::path candidate =
        entry ? std::filesystem::path(entry->root_path()) : path;
    // realpath(3) of the empty path fails with ENOENT, as a missing path does.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(candidate.c_str(), nullptr),
                                                     &std::free);
    if (!real) return candidate;
    return std::filesystem::path(real.get());
}

}  // namespace tavik::types
