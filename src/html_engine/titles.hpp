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
namespace tavik::preview::descriptor {
struct ActiveShapeLayer;
struct ActiveTextLayerItem;
}  // namespace tavik::preview::descriptor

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
    // Draws a run of requests in one go (the animated titles' path); none
    // when this renderer has no sequence form.
    virtual std::optional<std::vector<TitleRaster>> render_sequence(const std::vector<std::string>& requests) {
        (void)requests;
        return std::nullopt;
    }
};

// The request text of one layer the renderer draws.
struct TitleRasterRequest {
    std::string request;
    friend bool operator==(const TitleRasterRequest&, const TitleRasterRequest&) = default;
};

// The renderer the engine installed; none until the title pages exist.
std::shared_ptr<TitleRenderer> installed();
void install(std::shared_ptr<TitleRenderer> renderer);

// The title request for a layer (keys in the page's order), carrying the
// font registry's revision.
std::optional<std::string> text_request(const preview::ActiveTextLayer& layer);

// The request of a title shape layer; none while the renderer draws no
// shapes.
std::optional<std::string> shape_request(const preview::descriptor::ActiveShapeLayer& layer);

// The request of a text layer without the caption mark, or of a shape layer;
// none for any other layer.
std::optional<TitleRasterRequest> layer_request(const preview::descriptor::ActiveTextLayerItem& layer);
std::optional<TitleRasterRequest> layer_request(const preview::descriptor::ActiveShapeLayer& layer);

// From the cache (256 entries, emptied when full) or drawn and stored.
std::shared_ptr<const TitleRaster> raster(const std::string& request);
std::shared_ptr<const TitleRaster> raster(const TitleRasterRequest& request);

// One picture per request, in order; none when no sequence renderer is
// installed, it failed, or it answered a different count.
std::optional<std::vector<TitleRaster>> raster_sequence(const std::vector<TitleRasterRequest>& requests);

}  // namespace tavik::html_engine::titles
