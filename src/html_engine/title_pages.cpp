#include "html_engine/title_pages.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "fonts/html.hpp"
#include "html_composition/straight_rgba.hpp"
#include "html_engine/caption_pages.hpp"
#include "html_engine/captions.hpp"
#include "html_engine/host.hpp"
#include "tavik-html-engine/composition.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::html_engine::titles {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::html_engine::title_pages";
constexpr std::uint32_t kAtlasSide = 4096;
using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::optional<RasterBox> box_of(const nlohmann::json& value) {
    const auto number = [](const nlohmann::json& v) -> std::optional<double> {
        if (!v.is_number()) return std::nullopt;
        return v.get<double>();
    };
    std::optional<double> w, h, x, y;
    if (value.is_object()) {
        if (value.size() != 4 || !value.contains("width") || !value.contains("height") ||
            !value.contains("anchorX") || !value.contains("anchorY")) {
            return std::nullopt;
        }
        w = number(value["width"]), h = number(value["height"]);
        x = number(value["anchorX"]), y = number(value["anchorY"]);
    } else if (value.is_array() && value.size() == 4) {
        w = number(value[0]), h = number(value[1]), x = number(value[2]), y = number(value[3]);
    }
    if (!w || !h || !x || !y) return std::nullopt;
    return RasterBox{*w, *h, float(*x), float(*y)};
}

bool finite_box(const RasterBox& box) { return std::isfinite(box.width) && std::isfinite(box.height); }

// max(ceil(v), 1) as u32, saturating.
std::uint32_t pixels(double v) {
    const double up = std::ceil(v);
    if (!(up >= 1)) return 1;
    if (up >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(up);
}

std::string joined(const std::vector<const TitleRasterRequest*>& requests, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ',';
        out += requests[i]->request;
    }
    return out;
}

}  // namespace

std::optional<RasterBox> parse_box(std::string_view json) {
    auto value = json::parse_value(json);
    if (!value) return std::nullopt;
    return box_of(*value);
}

std::optional<std::vector<RasterBox>> parse_boxes(std::string_view json) {
    auto value = json::parse_value(json);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<RasterBox> out;
    for (const auto& item : *value) {
        auto box = box_of(item);
        if (!box) return std::nullopt;
        out.push_back(*box);
    }
    return out;
}

std::optional<std::uint32_t> page_side(std::uint32_t side) {
    if (side > 8192) return std::nullopt;
    std::uint32_t out = 256;
    while (out < side) out *= 2;
    return out;
}

std::vector<std::uint8_t> region_rgba(const Frame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                      std::uint32_t height) {
    const std::uint64_t left = std::min<std::uint64_t>(x, frame.width);
    const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t(x) + width, frame.width);
    const std::uint64_t rows = y >= frame.height ? 0 : std::min<std::uint64_t>(height, frame.height - y);
    std::vector<std::uint8_t> copy;
    copy.reserve((right - left) * rows * 4);
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t row = (y + r) * frame.width * 4;
        const std::uint64_t begin = row + left * 4, end = row + right * 4;
        if (end > frame.pixels.size()) break;
        copy.insert(copy.end(), frame.pixels.begin() + std::ptrdiff_t(begin), frame.pixels.begin() + std::ptrdiff_t(end));
    }
    std::vector<std::uint8_t> out(copy.size());
    mlt_engine::compiler::html_graphics::write_straight_rgba(copy, out);
    return out;
}

std::optional<AtlasLayout> atlas_layout(std::uint32_t cell_width, std::uint32_t cell_height) {
    if (cell_width == 0 || cell_height == 0 || cell_width > kAtlasSide || cell_height > kAtlasSide) {
        return std::nullopt;
    }
    const std::uint32_t columns = kAtlasSide / cell_width;
    const std::uint32_t rows = kAtlasSide / cell_height;
    return AtlasLayout{columns, rows, columns * rows};
}

TitlePages::~TitlePages() = default;

std::vector<std::pair<std::uint32_t, std::uint32_t>> TitlePages::open_sizes() const {
    std::lock_guard lock(pages_lock_);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const Entry& e : pages_) out.emplace_back(e.width, e.height);
    return out;
}

std::shared_ptr<Composition> TitlePages::page(std::uint32_t width, std::uint32_t height) {
    const auto w = page_side(width);
    const auto h = page_side(height);
    if (!w || !h) return nullptr;
    // Held while a page opens: pages open one at a time.
    std::lock_guard lock(pages_lock_);
    const std::uint64_t revision = fonts::revision();
    std::erase_if(pages_, [revision](const Entry& e) { return e.revision != revision; });
    const Entry* best = nullptr;
    for (const Entry& e : pages_) {
        if (e.width < *w || e.height < *h) continue;
        if (!best || std::uint64_t(e.width) * e.height < std::uint64_t(best->width) * best->height) best = &e;
    }
    if (best) return best->composition;
    auto file = captions::page_file();
    if (!file) return nullptr;
    const std::string url = file_url(*file);
    const auto start = Clock::now();
    auto opened = Composition::open_with(url, *w, *h, captions::page_filter(*file));
    if (!opened) {
        log::warn(kLogTarget, "html engine: title page did not open",
                  {{"error", opened.error().to_string()}, {"width", std::to_string(*w)}, {"height", std::to_string(*h)}});
        return nullptr;
    }
    if (!wait_for_fonts(*opened)) return nullptr;
    log::info(kLogTarget, "html engine: title page opened",
              {{"width", std::to_string(*w)},
               {"height", std::to_string(*h)},
               {"open_ms", std::to_string(std::int64_t(elapsed_ms(start)))}});
    auto composition = std::make_shared<Composition>(std::move(*opened));
    pages_.push_back(Entry{*w, *h, revision, composition});
    return composition;
}

std::optional<TitleRaster> TitlePages::raster(const TitleRasterRequest& request) {
    const auto start = Clock::now();
    auto first = page(1, 1);
    if (!first) return std::nullopt;
    auto measured = first->evaluate("window.__tavikTitles.measure(" + request.request + ")", timeout_);
    if (!measured) {
        log::warn(kLogTarget, "html engine: title layer not measured", {{"error", measured.error().to_string()}});
        return std::nullopt;
    }
    const auto box = parse_box(*measured);
    if (!box || !finite_box(*box)) return std::nullopt;
    const std::uint32_t w = pixels(box->width), h = pixels(box->height);
    auto target = page(w, h);
    if (!target) return std::nullopt;
    auto frame = target->frame_at_with("window.__tavikTitles.paint(" + request.request + ");", 0.0, timeout_);
    if (!frame) {
        log::warn(kLogTarget, "html engine: title layer unavailable", {{"error", frame.error().to_string()}});
        return std::nullopt;
    }
    if (const double ms = elapsed_ms(start); ms > 100) {
        log::warn(kLogTarget, "html engine: slow title layer",
                  {{"elapsed_ms", std::to_string(ms)}, {"width", std::to_string(w)}, {"height", std::to_string(h)}});
    }
    return TitleRaster{region_rgba(*frame, 0, 0, w, h), w, h, box->anchor_x, box->anchor_y};
}

std::optional<std::vector<TitleRaster>> TitlePages::raster_sequence(
    const std::vector<const TitleRasterRequest*>& requests) {
    const auto start = Clock::now();
    auto first = page(1, 1);
    if (!first) return std::nullopt;
    const std::size_t n = requests.size();
    auto measured = first->evaluate("[" + joined(requests, 0, n) + "].map((layer) => window.__tavikTitles.measure(layer))",
                                    timeout_);
    if (!measured) {
        log::warn(kLogTarget, "html engine: title atlas not measured", {{"error", measured.error().to_string()}});
        return std::nullopt;
    }
    const auto boxes = parse_boxes(*measured);
    if (!boxes || boxes->size() != n || n == 0) return std::nullopt;
    if (!std::all_of(boxes->begin(), boxes->end(), finite_box)) return std::nullopt;
    std::uint32_t cell_width = 1, cell_height = 1;
    for (const RasterBox& b : *boxes) {
        cell_width = std::max(cell_width, pixels(b.width));
        cell_height = std::max(cell_height, pixels(b.height));
    }
    const auto layout = atlas_layout(cell_width, cell_height);
    if (!layout) return std::nullopt;
    auto atlas = page(kAtlasSide, kAtlasSide);
    if (!atlas) return std::nullopt;
    std::vector<TitleRaster> out;
    out.reserve(n);
    for (std::size_t from = 0; from < n; from += layout->per_atlas) {
        const std::size_t to = std::min<std::size_t>(n, from + layout->per_atlas);
        const std::string script = "window.__tavikTitles.paintAtlas([" + joined(requests, from, to) + "], " +
                                   std::to_string(layout->columns) + ", " + std::to_string(cell_width) + ", " +
                                   std::to_string(cell_height) + ");";
        auto frame = atlas->frame_at_with(script, 0.0, timeout_);
        if (!frame) {
            log::warn(kLogTarget, "html engine: title atlas unavailable", {{"error", frame.error().to_string()}});
            return std::nullopt;
        }
        for (std::size_t i = 0; i < to - from; ++i) {
            const RasterBox& b = (*boxes)[from + i];
            const std::uint32_t w = pixels(b.width), h = pixels(b.height);
            const auto x = std::uint32_t(cell_width * (i % layout->columns));
            const auto y = std::uint32_t(cell_height * (i / layout->columns));
            out.push_back(TitleRaster{region_rgba(*frame, x, y, w, h), w, h, b.anchor_x, b.anchor_y});
        }
    }
    if (const double ms = elapsed_ms(start); ms > 100) {
        log::warn(kLogTarget, "html engine: slow title atlas",
                  {{"elapsed_ms", std::to_string(ms)},
                   {"frames", std::to_string(n)},
                   {"cell_width", std::to_string(cell_width)},
                   {"cell_height", std::to_string(cell_height)}});
    }
    return out;
}

Renderer renderer_hook(std::shared_ptr<TitlePages> pages) {
    return std::make_shared<const std::function<std::optional<TitleRaster>(const TitleRasterRequest&)>>(
        [pages = std::move(pages)](const TitleRasterRequest& request) { return pages->raster(request); });
}

SequenceRenderer sequence_renderer_hook(std::shared_ptr<TitlePages> pages) {
    return std::make_shared<
        const std::function<std::optional<std::vector<TitleRaster>>(const std::vector<const TitleRasterRequest*>&)>>(
        [pages = std::move(pages)](const std::vector<const TitleRasterRequest*>& requests) {
            return pages->raster_sequence(requests);
        });
}

}  // namespace tavik::html_engine::titles
