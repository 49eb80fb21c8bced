#pragma once
// The HTML title renderer, as far as the text measuring reaches it: whether
// one is installed, the request for a preview text layer, and the shared
// raster cache in front of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik::preview {
struct ActiveTextLayer;
}

namespace tavik::html_engine::titles {

struct TitleRaster {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float anchor_x = 0;
    float anchor_y = 0;
};

class TitleRenderer {
public:
    virtual ~TitleRenderer() = default;
    // Draws one title request (JSON text); nothing when it cannot.
    virtual std::optional<TitleRaster> render(const std::string& request) = 0;
};

// The renderer the engine installed; none until the title pages exist.
std::shared_ptr<TitleRenderer> installed();
void install(std::shared_ptr<TitleRenderer> renderer);

// The title request for a layer (keys in the page's order), carrying the
// font registry's revision.
std::optional<std::string> text_request(const preview::ActiveTextLayer& layer);

// From the cache (256 entries, emptied when full) or drawn and stored.
std::shared_ptr<const TitleRaster> raster(const std::string& request);

}  // namespace tavik::html_engine::titles
