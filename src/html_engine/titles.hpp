#pragma once
// The one door to HTML-rendered title layers: the request text of a layer
// (what the title page script draws), the renderer hooks the engine
// installs, and a raster cache keyed by request text. With no renderer, or
// a layer that yields no request, callers draw with the text rasteriser
// (their choice, as is honouring TAVIK_TITLES_CORETEXT).
//
//   if (auto request = layer_request(item)) if (auto r = raster(*request)) …

#include <cstdint>
#include <functional>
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

// The compact JSON text of one layer; also the cache key. Because it
// carries the font catalogue revision, importing fonts changes every request.
struct TitleRasterRequest {
    std::string request;
    friend bool operator==(const TitleRasterRequest&, const TitleRasterRequest&) = default;
};

using Renderer = std::shared_ptr<const std::function<std::optional<TitleRaster>(const TitleRasterRequest&)>>;
using SequenceRenderer = std::shared_ptr<
    const std::function<std::optional<std::vector<TitleRaster>>(const std::vector<const TitleRasterRequest*>&)>>;

// Install or remove a hook (engine start-up and shutdown). Setting the
// renderer, even the same one again, empties the raster cache.
void set_renderer(Renderer renderer);
void set_sequence_renderer(SequenceRenderer renderer);

// The installed single-layer renderer, or none.
Renderer installed();

// An object form of both hooks (tests and fakes).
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
// Sets both hooks from one object; none removes both.
void install(std::shared_ptr<TitleRenderer> renderer);

// The request of a uniformly styled text layer (keys in the page's order);
// none for a layer with styled runs or caption overrides.
std::optional<std::string> text_request(const preview::ActiveTextLayer& layer);

// The request of a title shape layer.
std::optional<std::string> shape_request(const preview::descriptor::ActiveShapeLayer& layer);

// The request of a text layer that is not a caption, or of a shape layer.
std::optional<TitleRasterRequest> layer_request(const preview::descriptor::ActiveTextLayerItem& layer);
std::optional<TitleRasterRequest> layer_request(const preview::descriptor::ActiveShapeLayer& layer);

// From the cache (256 entries, emptied whole when full) or drawn and
// stored; none without a renderer or when it draws nothing (not cached).
std::shared_ptr<const TitleRaster> raster(const std::string& request);
std::shared_ptr<const TitleRaster> raster(const TitleRasterRequest& request);

// One picture per request, in order; none when no sequence renderer is
// installed, it failed, or it answered a different count. Not cached.
std::optional<std::vector<TitleRaster>> raster_sequence(const std::vector<TitleRasterRequest>& requests);

}  // namespace tavik::html_engine::titles
