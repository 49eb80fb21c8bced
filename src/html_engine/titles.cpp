#include "html_engine/titles.hpp"

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "fonts/html.hpp"
#include "preview/descriptor/active_layer.hpp"
#include "preview/text_types.hpp"
#include "types/clip/text_motion.hpp"
#include "utils/json/json.hpp"

namespace tavik::html_engine::titles {

namespace {

constexpr std::size_t kCacheEntries = 256;

// A length or factor; a number that is not finite is written as null.
struct Num {
    float value = 0;
};

struct Colour {
    utils::color::Rgba rgba{0, 0, 0, 0};
};

struct StrokeState {
    Colour color;
    Num width;
    std::string position;
};

struct BackgroundState {
    Colour color;
    Num padding;
    std::optional<Num> radius;  // left out when 0
};

struct ShadowState {
    Colour color;
    Num offset_x;
    Num offset_y;
    Num blur;
};

struct MotionClockState {
    Num local;
    Num duration;
};

struct TextRequest {
    std::string kind = "text";
    std::uint64_t font_catalog_revision = 0;
    std::string content;
    std::string font_family;
    Num font_size;
    Colour font_color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    std::optional<std::uint16_t> font_weight;
    Num line_height;
    Num letter_spacing;
    std::string text_align;
    std::optional<StrokeState> stroke;
    std::vector<StrokeState> extra_strokes;
    std::optional<ShadowState> shadow;
    std::optional<BackgroundState> background;
    std::optional<Num> box_width;
    std::optional<Num> box_height;
    std::optional<Num> wrap_width;
    Num anchor_x;
    Num anchor_y;
    std::optional<types::clip::TextMotion> motion;
    std::optional<MotionClockState> motion_clock;
};

struct ShapeRequest {
    std::string kind = "shape";
    std::string shape_type;
    std::optional<Colour> fill;
    std::optional<StrokeState> stroke;
    Num width;
    Num height;
};

}  // namespace

}  // namespace tavik::html_engine::titles

namespace tavik::json {

using namespace tavik::html_engine::titles;

template <>
struct Codec<Num> {
    template <class R>
    static bool read(R& r, Num& out) {
        return r.read_f32(out.value);
    }
    template <class W>
    static bool write(W& w, const Num& v) {
        return std::isfinite(v.value) ? w.f32(v.value) : w.null();
    }
};

template <>
struct Codec<Colour> {
    template <class R>
    static bool read(R& r, Colour& out) {
        std::vector<float> v;
        if (!Codec<std::vector<float>>::read(r, v)) return false;
        if (v.size() == 4) out.rgba = {v[0], v[1], v[2], v[3]};
        return true;
    }
    template <class W>
    static bool write(W& w, const Colour& c) {
        w.begin_array();
        for (float channel : {c.rgba.red, c.rgba.green, c.rgba.blue, c.rgba.alpha}) {
            if (!Codec<Num>::write(w, Num{channel})) return false;
        }
        w.end_array();
        return true;
    }
};

template <>
struct Codec<StrokeState> : Record<StrokeState, "StrokeState"> {
    static constexpr auto fields = std::tuple{
        field<"color">(&StrokeState::color),
        field<"width">(&StrokeState::width),
        field<"position">(&StrokeState::position),
    };
};

template <>
struct Codec<BackgroundState> : Record<BackgroundState, "BackgroundState"> {
    static constexpr auto fields = std::tuple{
        field<"color">(&BackgroundState::color),
        field<"padding">(&BackgroundState::padding),
        field<"radius">(&BackgroundState::radius).skip_if_absent(),
    };
};

template <>
struct Codec<ShadowState> : Record<ShadowState, "ShadowState"> {
    static constexpr auto fields = std::tuple{
        field<"color">(&ShadowState::color),
        field<"offsetX">(&ShadowState::offset_x),
        field<"offsetY">(&ShadowState::offset_y),
        field<"blur">(&ShadowState::blur),
    };
};

template <>
struct Codec<MotionClockState> : Record<MotionClockState, "MotionClockState"> {
    static constexpr auto fields = std::tuple{
        field<"local">(&MotionClockState::local),
        field<"duration">(&MotionClockState::duration),
    };
};

inline bool no_strokes(const std::vector<StrokeState>& strokes) { return strokes.empty(); }

template <>
struct Codec<TextRequest> : Record<TextRequest, "TextRequest"> {
    using T = TextRequest;
    static constexpr auto fields = std::tuple{
        field<"kind">(&T::kind),
        field<"fontCatalogRevision">(&T::font_catalog_revision),
        field<"content">(&T::content),
        field<"fontFamily">(&T::font_family),
        field<"fontSize">(&T::font_size),
        field<"fontColor">(&T::font_color),
        field<"bold">(&T::bold),
        field<"italic">(&T::italic),
        field<"underline">(&T::underline),
        field<"strikeout">(&T::strikeout),
        field<"fontWeight">(&T::font_weight),
        field<"lineHeight">(&T::line_height),
        field<"letterSpacing">(&T::letter_spacing),
        field<"textAlign">(&T::text_align),
        field<"stroke">(&T::stroke),
        field<"extraStrokes">(&T::extra_strokes).skip_if(&no_strokes),
        field<"shadow">(&T::shadow),
        field<"background">(&T::background),
        field<"boxWidth">(&T::box_width),
        field<"boxHeight">(&T::box_height),
        field<"wrapWidth">(&T::wrap_width),
        field<"anchorX">(&T::anchor_x),
        field<"anchorY">(&T::anchor_y),
        field<"motion">(&T::motion).skip_if_absent(),
        field<"motionClock">(&T::motion_clock).skip_if_absent(),
    };
};

template <>
struct Codec<ShapeRequest> : Record<ShapeRequest, "ShapeRequest"> {
    using T = ShapeRequest;
    static constexpr auto fields = std::tuple{
        field<"kind">(&T::kind),
        field<"shapeType">(&T::shape_type),
        field<"fill">(&T::fill),
        field<"stroke">(&T::stroke),
        field<"width">(&T::width),
        field<"height">(&T::height),
    };
};

}  // namespace tavik::json

namespace tavik::html_engine::titles {

namespace {

struct Hooks {
    std::shared_mutex renderer_lock;
    Renderer renderer;
    std::shared_mutex sequence_lock;
    SequenceRenderer sequence;
    std::mutex cache_lock;
    std::optional<std::unordered_map<std::string, std::shared_ptr<const TitleRaster>>> cache;
};

Hooks& hooks() {
    static Hooks value;
    return value;
}

const char* position_name(types::clip::StrokePosition position) {
    switch (position) {
        case types::clip::StrokePosition::Inner: return "inner";
        case types::clip::StrokePosition::Outer: return "outer";
        case types::clip::StrokePosition::Center: break;
    }
    return "center";
}

const char* align_name(preview::LineAlign align) {
    switch (align) {
        case preview::LineAlign::Center: return "center";
        case preview::LineAlign::Right: return "right";
        case preview::LineAlign::Left: break;
    }
    return "left";
}

StrokeState stroke_state(const preview::TextStrokeSpec& s) { return {{s.color}, {s.width}, position_name(s.position)}; }

std::optional<Num> num(const std::optional<float>& v) {
    if (!v) return std::nullopt;
    return Num{*v};
}

template <class T>
std::optional<std::string> written(const T& request) {
    std::string out;
    out.reserve(128);
    if (!json::append_text(out, request)) return std::nullopt;
    return out;
}

}  // namespace

void set_renderer(Renderer renderer) {
    {
        std::unique_lock lock(hooks().renderer_lock);
        hooks().renderer = std::move(renderer);
    }
    // No raster of an earlier renderer is served again.
    std::lock_guard lock(hooks().cache_lock);
    hooks().cache.reset();
}

void set_sequence_renderer(SequenceRenderer renderer) {
    std::unique_lock lock(hooks().sequence_lock);
    hooks().sequence = std::move(renderer);
}

Renderer installed() {
    std::shared_lock lock(hooks().renderer_lock);
    return hooks().renderer;
}

void install(std::shared_ptr<TitleRenderer> renderer) {
    if (!renderer) {
        set_renderer(nullptr);
        set_sequence_renderer(nullptr);
        return;
    }
    set_renderer(std::make_shared<const std::function<std::optional<TitleRaster>(const TitleRasterRequest&)>>(
        [renderer](const TitleRasterRequest& request) { return renderer->render(request.request); }));
    set_sequence_renderer(std::make_shared<const std::function<std::optional<std::vector<TitleRaster>>(
                              const std::vector<const TitleRasterRequest*>&)>>(
        [renderer](const std::vector<const TitleRasterRequest*>& requests) {
            std::vector<std::string> texts;
            texts.reserve(requests.size());
            for (const auto* r : requests) texts.push_back(r->request);
            return renderer->render_sequence(texts);
        }));
}

std::optional<std::string> text_request(const preview::ActiveTextLayer& layer) {
    // The title page draws uniformly styled text only.
    if (!layer.runs.empty() || layer.has_run_overrides) return std::nullopt;
    TextRequest request;
    request.font_catalog_revision = fonts::revision();
    request.content = layer.content;
    request.font_family = layer.font_family;
    request.font_size = {layer.font_size};
    request.font_color = {layer.fill_color};
    request.bold = layer.bold;
    request.italic = layer.italic;
    request.underline = layer.underline;
    request.strikeout = layer.strikeout;
    request.font_weight = layer.font_weight;
    request.line_height = {layer.line_height};
    request.letter_spacing = {layer.letter_spacing};
    request.text_align = align_name(layer.align);
    if (layer.stroke) request.stroke = stroke_state(*layer.stroke);
    for (const auto& s : layer.extra_strokes) request.extra_strokes.push_back(stroke_state(s));
    if (layer.shadow) {
        request.shadow = ShadowState{{layer.shadow->color}, {layer.shadow->offset_x}, {layer.shadow->offset_y},
                                     {layer.shadow->blur}};
    }
    if (layer.background) {
        BackgroundState background{{layer.background->color}, {layer.background->padding}, std::nullopt};
        if (layer.background->corner_radius != 0) background.radius = Num{layer.background->corner_radius};
        request.background = background;
    }
    request.box_width = num(layer.box_width);
    request.box_height = num(layer.box_height);
    request.wrap_width = num(layer.wrap_width);
    request.anchor_x = {layer.anchor_x};
    request.anchor_y = {layer.anchor_y};
    if (layer.motion) {
        request.motion = layer.motion->motion;
        request.motion_clock = MotionClockState{{layer.motion->sample_time}, {layer.motion->clip_length}};
    }
    return written(request);
}

std::optional<std::string> shape_request(const preview::descriptor::ActiveShapeLayer& layer) {
    ShapeRequest request;
    request.shape_type = layer.shape_type == types::clip::ShapeType::Ellipse ? "ellipse" : "rectangle";
    if (layer.fill) request.fill = Colour{*layer.fill};
    if (layer.stroke_position) {
        request.stroke = StrokeState{{layer.stroke_color}, {layer.stroke_width}, position_name(*layer.stroke_position)};
    }
    request.width = {layer.width};
    request.height = {layer.height};
    return written(request);
}

std::optional<TitleRasterRequest> layer_request(const preview::descriptor::ActiveTextLayerItem& layer) {
    // Captions reach the page through the caption page, never as titles.
    if (layer.caption || layer.layer.caption_layout) return std::nullopt;
    auto text = text_request(layer.layer);
    if (!text) return std::nullopt;
    return TitleRasterRequest{std::move(*text)};
}

std::optional<TitleRasterRequest> layer_request(const preview::descriptor::ActiveShapeLayer& layer) {
    auto text = shape_request(layer);
    if (!text) return std::nullopt;
    return TitleRasterRequest{std::move(*text)};
}

std::shared_ptr<const TitleRaster> raster(const TitleRasterRequest& request) {
    {
        std::lock_guard lock(hooks().cache_lock);
        if (hooks().cache) {
            if (auto hit = hooks().cache->find(request.request); hit != hooks().cache->end()) return hit->second;
        }
    }
    const Renderer renderer = installed();
    if (!renderer) return nullptr;
    // Drawn without the cache lock: two threads missing on one request both
    // draw it and the later insert wins.
    auto drawn = (*renderer)(request);
    if (!drawn) return nullptr;
    auto shared = std::make_shared<const TitleRaster>(std::move(*drawn));
    std::lock_guard lock(hooks().cache_lock);
    auto& cache = hooks().cache;
    if (!cache) cache.emplace();
    if (cache->size() >= kCacheEntries) cache->clear();
    cache->insert_or_assign(request.request, shared);
    return shared;
}

std::shared_ptr<const TitleRaster> raster(const std::string& request) { return raster(TitleRasterRequest{request}); }

std::optional<std::vector<TitleRaster>> raster_sequence(const std::vector<TitleRasterRequest>& requests) {
    SequenceRenderer renderer;
    {
        std::shared_lock lock(hooks().sequence_lock);
        renderer = hooks().sequence;
    }
    if (!renderer) return std::nullopt;
    std::vector<const TitleRasterRequest*> refs;
    refs.reserve(requests.size());
    for (const auto& r : requests) refs.push_back(&r);
    auto drawn = (*renderer)(refs);
    if (!drawn || drawn->size() != requests.size()) return std::nullopt;
    return drawn;
}

}  // namespace tavik::html_engine::titles
