#pragma once
// Title layers drawn by the offscreen HTML engine: open title pages (the
// caption page document, whose script measures and paints layers), one
// layer cut from the top-left of the smallest page that fits, and runs of
// animated frames painted side by side into 4096 × 4096 atlases.
//
//   TitlePages pages(std::chrono::seconds(2));
//   titles::set_renderer(renderer_hook(pages_ptr));

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "html_engine/titles.hpp"

namespace tavik::html_engine {
class Composition;
struct Frame;
}  // namespace tavik::html_engine

namespace tavik::html_engine::titles {

// The box `measure` answers: painted size and anchor, in page pixels.
struct RasterBox {
    double width = 0;
    double height = 0;
    float anchor_x = 0;
    float anchor_y = 0;
};

// One box from its JSON object (all four keys) or array (in key order).
std::optional<RasterBox> parse_box(std::string_view json);
std::optional<std::vector<RasterBox>> parse_boxes(std::string_view json);

// The page side chosen for a requested side: the smallest power of two
// ≥ max(side, 256); none above 8192.
std::optional<std::uint32_t> page_side(std::uint32_t side);

// A rectangle of an engine frame as straight RGBA, clamped to the frame.
std::vector<std::uint8_t> region_rgba(const Frame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                      std::uint32_t height);

// How an atlas holds frames of one cell size.
struct AtlasLayout {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::uint32_t per_atlas = 0;
};
// None when a cell is larger than the 4096-pixel atlas.
std::optional<AtlasLayout> atlas_layout(std::uint32_t cell_width, std::uint32_t cell_height);

class TitlePages {
public:
    explicit TitlePages(std::chrono::nanoseconds timeout) : timeout_(timeout) {}
    TitlePages(const TitlePages&) = delete;
    TitlePages& operator=(const TitlePages&) = delete;
    ~TitlePages();

    // An open page at least width × height.
    std::shared_ptr<Composition> page(std::uint32_t width, std::uint32_t height);
    std::optional<TitleRaster> raster(const TitleRasterRequest& request);
    std::optional<std::vector<TitleRaster>> raster_sequence(const std::vector<const TitleRasterRequest*>& requests);

    // The sizes of the open pages, in the order they were opened.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> open_sizes() const;

private:
    struct Entry {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t revision = 0;
        std::shared_ptr<Composition> composition;
    };
    std::chrono::nanoseconds timeout_;
    mutable std::mutex pages_lock_;
    std::vector<Entry> pages_;
};

// Hooks of the title module drawing through `pages`.
Renderer renderer_hook(std::shared_ptr<TitlePages> pages);
SequenceRenderer sequence_renderer_hook(std::shared_ptr<TitlePages> pages);

}  // namespace tavik::html_engine::titles
