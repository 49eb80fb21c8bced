#include "agent/tools/sandbox.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include "utils/beneath.hpp"

namespace tavik::commands::agent_tools::sandbox {

namespace fs = std::filesystem;

namespace {

TavikError rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// The longest leading part that exists, canonicalised, with the rest
// appended unchanged.
fs::path resolve_existing_prefix(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (!ec) return canonical;
    std::vector<fs::path> rest;
    fs::path head = path;
    while (head.has_relative_path()) {
        rest.push_back(head.filename());
        head = head.parent_path();
        canonical = fs::canonical(head, ec);
        if (!ec) break;
    }
    if (ec) canonical = head;
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (!it->empty()) canonical /= *it;
    }
    return canonical;
}

bool begins_with(const fs::path& candidate, const fs::path& base) {
    auto c = candidate.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++c) {
        if (b->empty()) continue;
        if (c == candidate.end() || *c != *b) return false;
    }
    return true;
}

}  // namespace

TavikError escapes(std::string_view rel) { return rejected("path escapes .tavik/: " + std::string(rel)); }

Result<fs::path> canonicalize_tavik_path(const fs::path& root, std::string_view rel) {
    const fs::path relative(rel);
    if (relative.is_absolute() || relative.has_root_directory()) {
        return std::unexpected(rejected("absolute path not allowed: " + std::string(rel)));
    }
    std::size_t count = 0;
    for (const fs::path& part : relative) {
        if (part == "..") return std::unexpected(rejected("parent-dir (..) not allowed: " + std::string(rel)));
        if (part == "." || part.empty()) continue;
        ++count;
    }
    if (count > kMaxComponents) {
        return std::unexpected(rejected("path too deep (" + std::to_string(count) + "): " + std::string(rel)));
    }
    const fs::path base = resolve_existing_prefix(root / ".tavik");
    const fs::path candidate = resolve_existing_prefix(base / plain_relative(rel));
    if (!begins_with(candidate, base)) return std::unexpected(escapes(rel));
    return candidate;
}

Result<void> check_file_size(std::uint64_t bytes) {
    if (bytes <= kMaxFileBytes) return {};
    return std::unexpected(rejected("file too large (" + std::to_string(bytes) + " bytes, max " +
                                    std::to_string(kMaxFileBytes) + ")"));
}

fs::path plain_relative(std::string_view rel) {
    fs::path out;
    for (const fs::path& part : fs::path(rel)) {
        if (part == "." || part.empty()) continue;
        out /= part;
    }
    return out;
}

Result<SandboxFolder> SandboxFolder::open(const fs::path& root) {
    const fs::path folder = root / ".tavik";
    auto fd = utils::beneath::open_base(folder);
    if (!fd) return std::unexpected(TavikError::io("open " + folder.string() + ": " + os_error_text(fd.error())));
    return SandboxFolder(std::move(*fd));
}

bool is_escape_errno(int error) { return error == EXDEV || error == ELOOP; }

}  // namespace tavik::commands::agent_tools::sandbox
