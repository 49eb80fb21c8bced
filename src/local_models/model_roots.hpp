#pragma once
// The model folders of one preparation, sorted into the ones that can be
// searched and the ones that cannot right now (a disconnected drive, a
// deleted folder). An unavailable folder is kept as given so the user sees
// it, never dropped from the settings; only a relative path fails.

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik::local_models::model_roots {

struct ResolvedModelRoots {
    std::vector<std::filesystem::path> all;
    std::vector<std::filesystem::path> available;
    std::vector<std::filesystem::path> unavailable;
};

// Blocking. The download folder joins `available` when it validates as the
// application's, else `unavailable`.
std::expected<ResolvedModelRoots, std::string> resolve_model_roots(const std::vector<std::string>& roots,
                                                                   const std::filesystem::path& managed,
                                                                   const std::filesystem::path& default_managed,
                                                                   const std::atomic<bool>& cancel);

}  // namespace tavik::local_models::model_roots
