#include "local_agent/image_route.hpp"

#include "subscription_runtime/codex_credential.hpp"

namespace tavik::local_agent::image_route {

namespace fs = std::filesystem;

// The credential reader's lookup; with no home at all the CLI's own
// relative folder.
fs::path codex_home() { return subscription_runtime::credential_home().value_or(fs::path(".codex")); }

std::expected<void, std::string> validate_size(std::string_view size) {
    std::string listed;
    for (const std::string_view accepted : kImageSizes) {
        if (size == accepted) return {};
        if (!listed.empty()) listed += ", ";
        listed += accepted;
    }
    return std::unexpected("size must be one of " + listed);
}

runtime::Task<std::expected<GeneratedImage, std::string>> generate(std::string, std::string,
                                                                   std::vector<std::string>, bool) {
    co_return std::unexpected(std::string(kImageGenerationUnavailable));
}

}  // namespace tavik::local_agent::image_route
