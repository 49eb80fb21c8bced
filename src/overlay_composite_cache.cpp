#include "overlay_composite_cache.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "html_composition/probe.hpp"
#include "utils/utf8.hpp"

namespace tavik::overlay_composite_cache {

namespace fs = std::filesystem;

std::optional<Finished> finished(const fs::path& folder, std::string_view key, std::string_view extension) {
    const fs::path file = folder / (std::string(key) + "." + std::string(extension));
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(folder / (std::string(key) + ".json"), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto metadata = json::from_text<Metadata>(text);
    if (!metadata) return std::nullopt;
    return Finished{file, *metadata};
}

Result<std::vector<OverlayCompositeResult>> batch_results(const fs::path& folder, const std::vector<BatchJob>& jobs) {
    std::vector<OverlayCompositeResult> out;
    out.reserve(jobs.size());
    for (const BatchJob& job : jobs) {
        auto entry = finished(folder, job.key, "png");
        if (!entry) return std::unexpected(TavikError::internal("missing playback frame " + job.key));
        OverlayCompositeResult result{utils::lossy_utf8(entry->path.native()), entry->metadata.width,
                                      entry->metadata.height, entry->metadata.duration_secs, std::nullopt};
        if (job.html_layer) {
            if (auto layer = html_composition::probe(*job.html_layer)) {
                const std::uint64_t w = result.width, h = result.height;
                if (h * layer->width != w * layer->height) {
                    result.fit_notice = fmt::format(
                        "HTML layer {}x{} was contained within the {}x{} background; aspect preserved with "
                        "transparent margins",
                        layer->width, layer->height, w, h);
                }
            }
        }
        out.push_back(std::move(result));
    }
    return out;
}

}  // namespace tavik::overlay_composite_cache
