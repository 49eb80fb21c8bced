#include "local_agent/detect.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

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
