#include "local_agent/detect.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace tavik::local_agent::detect {

std::vector<std::filesystem::path> extra_bin_dirs() {
    std::vector<std::filesystem::path> out;
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    if (home != nullptr) {
        const std::filesystem::path base(home);
        for (const char* folder : {".local/bin", ".npm-global/bin", ".volta/bin", ".bun/bin", ".codex/bin"}) {
            out.push_back(base / folder);
        }
        std::vector<std::filesystem::path> node_bins;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(base / ".nvm/versions/node", ec), end; !ec && it != end;
             it.increment(ec)) {
            node_bins.push_back(it->path() / "bin");
        }
        // Component by component in byte order, highest first.
        std::ranges::sort(node_bins, std::greater<>());
        out.insert(out.end(), node_bins.begin(), node_bins.end());
    }
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) out.emplace_back(folder);
    return out;
}

runtime::Task<ProviderStatus> provider_status(LocalProvider provider, std::filesystem::path claude_profile) {
    (void)claude_profile;
    ProviderStatus status;
    status.provider = provider;
    status.unavailable_reason = "not installed";
    co_return status;
}

}  // namespace tavik::local_agent::detect

namespace tavik::local_agent::detect {

namespace {

std::vector<std::string> split_search_path(std::string_view path) {
    std::vector<std::string> out;
    while (true) {
        const auto colon = path.find(':');
        out.emplace_back(path.substr(0, colon));
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return out;
}

bool is_runnable_file(const std::filesystem::path& candidate) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) return false;
    return ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::string_view executable_name(LocalProvider provider) {
    switch (provider) {
        case LocalProvider::Claude:
            return "claude";
        case LocalProvider::Codex:
            return "codex";
        case LocalProvider::Gemini:
            return "agy";
    }
    return "claude";
}

std::optional<std::filesystem::path> find_binary(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::vector<std::filesystem::path> folders;
    if (const char* path = std::getenv("PATH")) {
        for (auto& entry : split_search_path(path)) {
            if (!entry.empty()) folders.emplace_back(std::move(entry));
        }
    }
    for (auto& folder : extra_bin_dirs()) folders.push_back(std::move(folder));
    for (const auto& folder : folders) {
        // A relative PATH entry would make the answer depend on the working
        // folder of whoever asks.
        if (!folder.is_absolute()) continue;
        std::filesystem::path candidate = folder / std::string(name);
        if (is_runnable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> resolve_binary(LocalProvider provider) {
    if (provider == LocalProvider::Gemini) return std::unexpected(std::string(kGeminiRefusal));
    const std::string_view name = executable_name(provider);
    if (auto found = find_binary(name)) return std::move(*found);
    const std::string_view program = provider == LocalProvider::Claude ? "Claude Code" : "Codex CLI";
    return std::unexpected(fmt::format("{} is not installed: `{}` was not found on PATH", program, name));
}

std::optional<std::string> child_path(const std::filesystem::path& executable) {
    std::vector<std::string> parts;
    parts.push_back(executable.parent_path().string());
    if (const char* path = std::getenv("PATH")) {
        for (auto& entry : split_search_path(path)) parts.push_back(std::move(entry));
    }
    for (const auto& folder : extra_bin_dirs()) parts.push_back(folder.string());
    std::string joined;
    for (const auto& part : parts) {
        // Empty and relative entries mean the child's working folder, where
        // any program named like a tool the agent calls would be run.
        if (part.empty() || !std::filesystem::path(part).is_absolute()) continue;
        if (part.find(':') != std::string::npos) return std::nullopt;
        if (!joined.empty()) joined.push_back(':');
        joined += part;
    }
    return joined;
}

ProcessCommand command_for(const std::filesystem::path& executable) {
    ProcessCommand out;
    out.command.program = executable;
    const std::optional<std::string> search = child_path(executable);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view pair(*entry);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        const std::string_view name = pair.substr(0, eq);
        if (name == "CLAUDECODE" || name == "CLAUDE_CODE_ENTRYPOINT") continue;
        if (name == "PATH" && search) continue;
        out.command.environment.emplace_back(std::string(name), std::string(pair.substr(eq + 1)));
    }
    if (search) out.command.environment.emplace_back("PATH", *search);
    out.options.clean_environment = true;
    out.options.stdin_pipe = false;
    return out;
}

}  // namespace tavik::local_agent::detect
