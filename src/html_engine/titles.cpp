#include "html_engine/titles.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fonts/html.hpp"
#include "preview/descriptor/active_layer.hpp"
#include "preview/text_layer.hpp"

namespace tavik::html_engine::titles {

namespace {

constexpr std::size_t kCacheEntries = 256;

struct State {
    std::mutex lock;
    std::shared_ptr<TitleRenderer> renderer;
    std::map<std::string, std::shared_ptr<const TitleRaster>> cache;
};

State& state() {
    static State value;
    return value;
}

std::string hex_colour(const utils::color::Rgba& c) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "#";
    for (float channel : {c.red, c.green, c.blue, c.alpha}) {
        const int byte = int(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255));
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

nlohmann::ordered_json stroke_json(const preview::TextStrokeSpec& s) {
    static constexpr const char* kPlacement[] = {"inner", "center", "outer"};
    return {{"color", hex_colour(s.color)}, {"width", s.width}, {"position", kPlacement[int(s.position)]}};
}

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::shared_ptr<TitleRenderer> installed() {
    std::lock_guard lock(state().lock);
    return state().renderer;
}

void install(std::shared_ptr<TitleRenderer> renderer) {
    std::lock_guard lock(state().lock);
    state().renderer = std::move(renderer);
    state().cache.clear();
}

std::optional<std::string> text_request(const preview::ActiveTextLayer& layer) {
    static constexpr const char* kAlign[] = {"left", "center", "right"};
    nlohmann::ordered_json extra = nlohmann::ordered_json::array();
    for (const auto& s : layer.extra_strokes) extra.push_back(stroke_json(s));
    nlohmann::ordered_json request = {
        {"kind", "text"},
        {"fontCatalogRevision", fonts::revision()},
        {"content", layer.content},
        {"fontFamily", layer.font_family},
        {"fontSize", layer.font_size},
        {"fontColor", hex_colour(layer.fill_color)},
        {"bold", layer.bold},
        {"italic", layer.italic},
        {"underline", layer.underline},
        {"strikeout", layer.strikeout},
        {"fontWeight", optional_json(layer.font_weight)},
        {"lineHeight", layer.line_height},
        {"letterSpacing", layer.letter_spacing},
        {"textAlign", kAlign[int(layer.align)]},
        {"stroke", layer.stroke ? stroke_json(*layer.stroke) : nlohmann::ordered_json(nullptr)},
        {"extraStrokes", extra},
        {"shadow", layer.shadow ? nlohmann::ordered_json{{"color", hex_colour(layer.shadow->color)},
                                                         {"offsetX", layer.shadow->offset_x},
                                                         {"offsetY", layer.shadow->offset_y},
                                                         {"blur", layer.shadow->blur}}
                                : nlohmann::ordered_json(nullptr)},
        {"background", layer.background ? nlohmann::ordered_json{{"color", hex_colour(layer.background->color)},
                                                                 {"padding", layer.background->padding},
                                                                 {"cornerRadius", layer.background->corner_radius}}
                                        : nlohmann::ordered_json(nullptr)},
        {"boxWidth", optional_json(layer.box_width)},
        {"boxHeight", optional_json(layer.box_height)},
        {"wrapWidth", optional_json(layer.wrap_width)},
        {"anchorX", layer.anchor_x},
        {"anchorY", layer.anchor_y},
    };
    return request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::shared_ptr<const TitleRaster> raster(const std::string& request) {
    std::shared_ptr<TitleRenderer> renderer;
    {
        std::lock_guard lock(state().lock);
        if (auto hit = state().cache.find(request); hit != state().cache.end()) return hit->second;
        renderer = state().renderer;
    }
    if (!renderer) return nullptr;
    auto drawn = renderer->render(request);
    if (!drawn) return nullptr;
    auto shared = std::make_shared<const TitleRaster>(std::move(*drawn));
    std::lock_guard lock(state().lock);
    if (state().cache.size() >= kCacheEntries) state().cache.clear();
    state().cache.emplace(request, shared);
    return shared;
}

}  // namespace tavik::html_engine::titles

namespace tavik::html_engine::titles {

std::optional<std::string> shape_request(const preview::descriptor::ActiveShapeLayer&) {
    // The title page draws no shapes yet; they stay with the shape rasteriser.
    return std::nullopt;
}

std::optional<TitleRasterRequest> layer_request(const preview::descriptor::ActiveTextLayerItem& layer) {
    // Captions reach the page through the caption page, never as titles.
    if (layer.layer.caption_layout) return std::nullopt;
    auto text = text_request(layer.layer);
    if (!text) return std::nullopt;
    return TitleRasterRequest{std::move(*text)};
}

std::optional<TitleRasterRequest> layer_request(const preview::descriptor::ActiveShapeLayer& layer) {
    auto text = shape_request(layer);
    if (!text) return std::nullopt;
    return TitleRasterRequest{std::move(*text)};
}

std::shared_ptr<const TitleRaster> raster(const TitleRasterRequest& request) { return raster(request.request); }

std::optional<std::vector<TitleRaster>> raster_sequence(const std::vector<TitleRasterRequest>& requests) {
    auto renderer = installed();
    if (!renderer) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(requests.size());
    for (const auto& r : requests) texts.push_back(r.request);
    auto drawn = renderer->render_sequence(texts);
    if (!drawn || drawn->size() != requests.size()) return std::nullopt;
    return drawn;
}

}  // namespace tavik::html_engine::titles
