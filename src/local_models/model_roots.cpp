#include "local_models/model_roots.hpp"

#include <algorithm>
#include <system_error>

#include "local_models/model_storage.hpp"

namespace tavik::local_models::model_roots {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCancelled = "Model preparation cancelled";

void sort_unique(std::vector<fs::path>& paths) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace

std::expected<ResolvedModelRoots, std::string> resolve_model_roots(const std::vector<std::string>& roots,
                                                                   const fs::path& managed,
                                                                   const fs::path& default_managed,
                                                                   const std::atomic<bool>& cancel) {
    ResolvedModelRoots out;
    for (const std::string& root : roots) {
        if (cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(kCancelled));
        const fs::path given(root);
        if (!given.is_absolute()) return std::unexpected(std::string("Model folders must be absolute paths"));
        std::error_code ec;
        const fs::path canonical = fs::canonical(given, ec);
        const bool directory = !ec && fs::is_directory(canonical, ec) && !ec;
        out.all.push_back(directory ? canonical : given);
        (directory ? out.available : out.unavailable).push_back(directory ? canonical : given);
        if (cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(kCancelled));
    }
    sort_unique(out.all);
    sort_unique(out.available);
    sort_unique(out.unavailable);

    std::error_code ec;
    fs::path canonical;
    if (model_storage::validate_destination(managed, default_managed)) canonical = fs::canonical(managed, ec);
    if (!canonical.empty() && !ec) {
        out.available.push_back(canonical);
    } else {
        out.unavailable.push_back(managed);
    }
    sort_unique(out.available);
    sort_unique(out.unavailable);
    return out;
}

}  // namespace tavik::local_models::model_roots
