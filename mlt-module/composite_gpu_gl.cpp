#include "composite_gpu_gl.hpp"

#include "gpu_effects_gl.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace {

struct LayerMaskBlock {
    uint32_t shape, inverted, blend, first_edge, edge_count;
    float opacity, feather;
    float expansion[2], centre_x[2], centre_y[2], c[2], d[2], e[2];
    float unused;
};

struct LayerParamsBlock {
    float u0[2], ux[2], uy[2], v0[2], vx[2], vy[2];
    float crop_left[2], crop_top[2], crop_right[2], crop_bottom[2];
    float opacity, reference_width, reference_height, unused_float;
    uint32_t width, height, foreground_width, foreground_height;
    uint32_t foreground_scale, background_scale, blend_mode, mask_count;
    uint32_t identity, black_background, unused_words[2];
    LayerMaskBlock masks[16];
};

struct IngestParams {
    uint32_t width, height, format, full_range;
};

// std430 lays scalars and arrays of scalar-only structs out as C does.
static_assert(sizeof(LayerMaskBlock) == 80 && offsetof(LayerMaskBlock, expansion) == 28 &&
              offsetof(LayerMaskBlock, e) == 68);
static_assert(offsetof(LayerParamsBlock, opacity) == 80 && offsetof(LayerParamsBlock, width) == 96 &&
              offsetof(LayerParamsBlock, identity) == 128 && offsetof(LayerParamsBlock, masks) == 144 &&
              sizeof(LayerParamsBlock) == 144 + 16 * 80);
static_assert(sizeof(LayerParamsBlock) <= kGlMaxParameterBytes);
static_assert(sizeof(IngestParams) == 16);

constexpr int kMaxMasks = 16;
constexpr int kMaxPolygonPoints = 3276;

std::atomic<int> composite_disabled{0};

bool in_float_range(double v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; }

int polygon_points(const tavik_transform_params& p) {
    int total = 0;
    for (int i = 0; i < p.mask_count; ++i) {
        if (p.masks[i].shape == 2) {
            total += p.masks[i].point_count;
        }
    }
    return total;
}

bool params_valid(const tavik_transform_params& p) {
    for (double v : {p.pixel_aspect, p.translate_x, p.translate_y, p.scale_x, p.scale_y, p.rotation_degrees,
                     p.anchor_x, p.anchor_y, p.crop_x, p.crop_y, p.crop_width, p.crop_height, p.opacity}) {
        if (!in_float_range(v)) {
            return false;
        }
    }
    return p.source_width > 0 && p.source_height > 0 && p.pixel_aspect > 0.0 && p.scale_x > 1e-9 &&
           p.scale_y > 1e-9 && p.crop_x >= 0.0 && p.crop_y >= 0.0 && p.crop_width > 0.0 && p.crop_height > 0.0 &&
           p.crop_x + p.crop_width <= 1.000000000001 && p.crop_y + p.crop_height <= 1.000000000001 &&
           p.blend_mode < 23 && tavik_gl_masks_supported(&p) != 0;
}

// The layer point of output pixel centre (X, Y) is u0 + ux X + uy Y,
// v0 + vx X + vy Y: the CPU's fit, offset, rotation and scale expanded.
void fill_geometry(const tavik_transform_params& p, int width, int height, LayerParamsBlock& b) {
    tavik_transform_fit f{};
    tavik_transform_fit_for(&p, width, height, &f);
    using L = long double;
    const L aspect = f.aspect;
    const L fw = f.fit_width;
    const L fh = f.fit_height;
    const L gx1 = aspect * p.pixel_aspect / fw;
    const L gx0 = -aspect * (f.fit_x / fw + p.anchor_x + p.translate_x * f.canvas_width / fw);
    const L gy1 = 1.0L / fh;
    const L gy0 = -(f.fit_y / fh + p.anchor_y + p.translate_y * f.canvas_height / fh);
    const L cosine = f.cosine;
    const L sine = f.sine;
    const L su = aspect * p.scale_x;
    const L sv = p.scale_y;
    float_pair(p.anchor_x + (cosine * gx0 - sine * gy0) / su, b.u0);
    float_pair(cosine * gx1 / su, b.ux);
    float_pair(-sine * gy1 / su, b.uy);
    float_pair(p.anchor_y + (cosine * gy0 + sine * gx0) / sv, b.v0);
    float_pair(sine * gx1 / sv, b.vx);
    float_pair(cosine * gy1 / sv, b.vy);
    float_pair(f.crop_left, b.crop_left);
    float_pair(f.crop_top, b.crop_top);
    float_pair(f.crop_right, b.crop_right);
    float_pair(f.crop_bottom, b.crop_bottom);
}

// The masks' shapes in reference pixels, and the polygons' edges.
void fill_masks(const tavik_transform_params& p, LayerParamsBlock& b, std::vector<float>& edges) {
    const double w = p.source_width;
    const double h = p.source_height;
    b.mask_count = static_cast<uint32_t>(p.mask_count);
    b.reference_width = static_cast<float>(w);
    b.reference_height = static_cast<float>(h);
    uint32_t edge = 0;
    for (int i = 0; i < p.mask_count; ++i) {
        const tavik_mask& m = p.masks[i];
        LayerMaskBlock& o = b.masks[i];
        o.shape = static_cast<uint32_t>(m.shape);
        o.inverted = static_cast<uint32_t>(m.inverted);
        o.blend = static_cast<uint32_t>(m.blend);
        o.opacity = static_cast<float>(m.opacity);
        o.feather = static_cast<float>(m.feather);
        float_pair(m.expansion, o.expansion);
        if (m.shape == 0) {
            const double rx = std::max(m.c * w, 1e-6);
            const double ry = std::max(m.d * h, 1e-6);
            float_pair(m.a * w, o.centre_x);
            float_pair(m.b * h, o.centre_y);
            float_pair(rx, o.c);
            float_pair(ry, o.d);
            float_pair(std::min(rx, ry), o.e);
        } else if (m.shape == 1) {
            const double hx = m.c * w * 0.5;
            const double hy = m.d * h * 0.5;
            float_pair(m.a * w + hx, o.centre_x);
            float_pair(m.b * h + hy, o.centre_y);
            float_pair(hx, o.c);
            float_pair(hy, o.d);
        } else {
            const int n = m.point_count;
            o.first_edge = edge;
            o.edge_count = static_cast<uint32_t>(n);
            for (int k = 0, j = n - 1; k < n; j = k++) {
                const double xa = m.points[2 * j];
                const double ya = m.points[2 * j + 1];
                const double xb = m.points[2 * k];
                const double yb = m.points[2 * k + 1];
                const double ax = xa * w;
                const double ay = ya * h;
                const double ex = xb * w - ax;
                const double ey = yb * h - ay;
                float px[2];
                float py[2];
                float_pair(ax, px);
                float_pair(ay, py);
                const double rise = std::fabs(yb - ya) > 1e-6 ? yb - ya : 0.0;
                for (double v : {double(px[0]), double(px[1]), double(py[0]), double(py[1]), ex, ey,
                                 std::max(ex * ex + ey * ey, 1e-12), yb, xa, ya, xb - xa, rise}) {
                    edges.push_back(static_cast<float>(v));
                }
            }
            edge += static_cast<uint32_t>(n);
        }
    }
}

struct Layer {
    GlEffectTexture* foreground = nullptr;
    GlEffectTexture* edges = nullptr;
    LayerParamsBlock params{};
};

GlEffectTexture* upload_r8(GlEffectFrame& frame, const uint8_t* data, uint32_t width, uint32_t height, int stride) {
    GlEffectTexture* t = frame.texture({width, height, GlPixelFormat::r8ui, 1});
    return t != nullptr && frame.upload(t, data, static_cast<size_t>(stride)) ? t : nullptr;
}

// The foreground as a texture the composite kernel reads: uploaded pixels,
// the ingested native picture, or the plan's result.
GlEffectTexture* encode_foreground(GlEffectFrame& frame, const tavik_composite_gpu_layer& l, uint32_t& scale) {
    const auto w = static_cast<uint32_t>(l.width);
    const auto h = static_cast<uint32_t>(l.height);
    if (l.plan != nullptr) {
        const auto& plan = *static_cast<const tavik_gpu_plan*>(l.plan);
        scale = 1;
        GlPlanSource source;
        if (!upload_gl_plan_source(frame, plan, source)) {
            return nullptr;
        }
        GlEffectTexture* input = encode_gl_plan_source(frame, plan, source, nullptr);
        GlEffectTexture* result = input != nullptr ? encode_gl_gpu_plan(frame, plan, input, nullptr) : nullptr;
        return result != nullptr && result->width == w && result->height == h ? result : nullptr;
    }
    if (l.native_420 != nullptr || l.native_422 != nullptr) {
        scale = 257;
        GlEffectTexture* luma = nullptr;
        GlEffectTexture* u = nullptr;
        GlEffectTexture* v = nullptr;
        IngestParams params{w, h, 1, 0};
        if (l.native_420 != nullptr) {
            const auto& n = *static_cast<const tavik_composite_native_420*>(l.native_420);
            luma = upload_r8(frame, n.y, w, h, n.y_stride);
            u = upload_r8(frame, n.u, w / 2, h / 2, n.u_stride);
            v = upload_r8(frame, n.v, w / 2, h / 2, n.v_stride);
        } else {
            const auto& n = *static_cast<const tavik_composite_native_422*>(l.native_422);
            luma = upload_r8(frame, n.data, 2 * w, h, n.stride);
            u = luma;
            v = luma;
            params.format = 2;
            params.full_range = n.full_range != 0 ? 1 : 0;
        }
        GlEffectTexture* out = frame.texture({w, h, GlPixelFormat::rgba8ui, 0});
        if (luma == nullptr || u == nullptr || v == nullptr || out == nullptr) {
            return nullptr;
        }
        GlEffectTexture* textures[] = {luma, u, v, out};
        return frame.dispatch(kGlCompositeLibrary, "ingest_yuv", textures, &params, sizeof params, w, h) ? out
                                                                                                          : nullptr;
    }
    scale = l.deep != 0 ? 1 : 257;
    GlEffectTexture* t = frame.texture({w, h, l.deep != 0 ? GlPixelFormat::rgba16ui : GlPixelFormat::rgba8ui, 1});
    return t != nullptr && frame.upload(t, l.pixels, static_cast<size_t>(l.stride)) ? t : nullptr;
}

bool upload_layer(GlEffectFrame& frame, const tavik_composite_gpu_layer& l, int width, int height, Layer& out) {
    const tavik_transform_params& p = l.params;
    LayerParamsBlock& b = out.params;
    fill_geometry(p, width, height, b);
    std::vector<float> edges;
    fill_masks(p, b, edges);
    b.opacity = static_cast<float>(p.opacity);
    b.width = static_cast<uint32_t>(width);
    b.height = static_cast<uint32_t>(height);
    b.foreground_width = static_cast<uint32_t>(l.width);
    b.foreground_height = static_cast<uint32_t>(l.height);
    b.blend_mode = p.blend_mode;
    b.identity = tavik_transform_is_identity_layer(&p, width, height, l.width, l.height) != 0 ? 1 : 0;
    const auto texels = static_cast<uint32_t>(edges.size() / 4);
    out.edges = frame.texture({std::max(texels, 1u), 1, GlPixelFormat::rgba32f, 1});
    if (out.edges == nullptr) {
        return false;
    }
    if (texels > 0 && !frame.upload(out.edges, edges.data(), edges.size() * sizeof(float))) {
        return false;
    }
    out.foreground = encode_foreground(frame, l, b.foreground_scale);
    return out.foreground != nullptr;
}

GlEffectTexture* upload_background(GlEffectFrame& frame, const uint8_t* background, int stride, int depth,
                                   uint32_t width, uint32_t height) {
    GlEffectTexture* t =
        frame.texture({width, height, depth == 2 ? GlPixelFormat::rgba16ui : GlPixelFormat::rgba8ui, 1});
    return t != nullptr && frame.upload(t, background, static_cast<size_t>(stride)) ? t : nullptr;
}

// Every layer over the canvas in order; the last writes into `target`.
// Mode: 0 the background texture, 1 opaque black, 2 transparent black.
bool draw_canvas(GlEffectFrame& frame, std::vector<Layer>& layers, GlEffectTexture* background, int mode,
                 GlEffectTexture* target) {
    const uint32_t width = target->width;
    const uint32_t height = target->height;
    GlEffectTexture* canvas[2] = {nullptr, nullptr};
    if (layers.size() > 1) {
        canvas[0] = frame.texture({width, height, GlPixelFormat::rgba16ui, 0});
        canvas[1] = frame.texture({width, height, GlPixelFormat::rgba16ui, 0});
        if (canvas[0] == nullptr || canvas[1] == nullptr) {
            return false;
        }
    }
    GlEffectTexture* source = background != nullptr ? background : target;
    for (size_t i = 0; i < layers.size(); ++i) {
        Layer& layer = layers[i];
        GlEffectTexture* output = i + 1 == layers.size() ? target : canvas[i % 2];
        layer.params.black_background = i == 0 ? static_cast<uint32_t>(mode) : 0u;
        layer.params.background_scale = i == 0 && source->format == GlPixelFormat::rgba8ui ? 257u : 1u;
        const char* kernel = output->format == GlPixelFormat::rgba8ui ? "layer_composite_rgba8" : "layer_composite";
        GlEffectTexture* textures[] = {source, output, layer.foreground, layer.edges};
        if (!frame.dispatch(kGlCompositeLibrary, kernel, textures, &layer.params, sizeof layer.params, width,
                            height)) {
            return false;
        }
        source = output;
    }
    return true;
}

const char* const kCompositeKernels[] = {"layer_composite", "layer_composite_rgba8", "ingest_yuv"};

bool composite_ready(GlEffectFrame& frame) {
    return std::all_of(std::begin(kCompositeKernels), std::end(kCompositeKernels),
                       [&](const char* k) { return frame.has_kernel(kGlCompositeLibrary, k); });
}

// The capture record's composite slots: a batch counter and three times.
struct CaptureSlots {
    uint8_t* record = nullptr;
    void add(double acquire_ms, double prepare_ms, double total_ms) const {
        if (record == nullptr) {
            return;
        }
        uint64_t batches;
        std::memcpy(&batches, record + 16, sizeof batches);
        ++batches;
        std::memcpy(record + 16, &batches, sizeof batches);
        for (auto [offset, ms] : {std::pair{32, acquire_ms}, {40, prepare_ms}, {48, total_ms}}) {
            double total;
            std::memcpy(&total, record + offset, sizeof total);
            total += ms;
            std::memcpy(record + offset, &total, sizeof total);
        }
    }
};

CaptureSlots capture_slots(void* capture) {
    CaptureSlots slots;
    if (capture != nullptr) {
        uint32_t version;
        uint32_t size;
        std::memcpy(&version, capture, sizeof version);
        std::memcpy(&size, static_cast<uint8_t*>(capture) + 4, sizeof size);
        if (version == 2 && size == 232) {
            slots.record = static_cast<uint8_t*>(capture);
        }
    }
    return slots;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct HandleRelease {
    void operator()(tavik_gl_effect_context* h) const { tavik_gl_effect_context_release(h); }
};
using Handle = std::unique_ptr<tavik_gl_effect_context, HandleRelease>;

// The registered context when the composite may use it.
Handle usable_context() {
    Handle handle(tavik_gl_effect_context_acquire());
    const std::shared_ptr<GlEffectContext> context = gl_effect_context_ref(handle.get());
    if (!context || context->composite_gpu_disabled() || composite_disabled.load() != 0) {
        return nullptr;
    }
    return handle;
}

// Queues the kernels without waiting. Queuing takes the context's lock,
// which a compilation holds throughout: while anything compiles, a batch
// must not wait for it (it runs on the CPU instead).
void queue_composite_kernels(const tavik_gl_effect_context* handle) {
    const std::shared_ptr<GlEffectContext> context = gl_effect_context_ref(handle);
    if (context && context->state() != GlEffectContext::preparing) {
        prewarm_gl_composite(handle, false);
    }
}

} // namespace

void prewarm_gl_composite(const tavik_gl_effect_context* handle, bool wait) {
    const std::vector<std::string> kernels(std::begin(kCompositeKernels), std::end(kCompositeKernels));
    prewarm_gl_effect(handle, kGlCompositeLibrary, gl_shader_library_text(), kernels, wait);
    prewarm_gl_gpu_effects(handle, wait);
}

bool gl_layer_valid(const tavik_composite_gpu_layer& l) {
    if (l.d3d11_image != nullptr || (l.native_420 != nullptr && l.native_422 != nullptr) || l.width < 1 ||
        l.height < 1 || l.width > static_cast<int>(kGlMaxTextureSide) ||
        l.height > static_cast<int>(kGlMaxTextureSide) || !params_valid(l.params)) {
        return false;
    }
    if (l.plan != nullptr) {
        // A plan's result is 16-bit whatever the working format.
        const auto& plan = *static_cast<const tavik_gpu_plan*>(l.plan);
        return l.native_420 == nullptr && l.native_422 == nullptr && plan.output_width == l.width &&
               plan.output_height == l.height && tavik_gpu_plan_valid(&plan, l.width, l.height) != 0 &&
               gl_gpu_plan_encodable(plan) && (plan.rgba64 != nullptr || (plan.colorspace == 709 && plan.full_range == 0));
    }
    if (l.native_420 != nullptr) {
        const auto& n = *static_cast<const tavik_composite_native_420*>(l.native_420);
        return l.deep == 0 && l.width % 2 == 0 && l.height % 2 == 0 && n.y != nullptr && n.u != nullptr &&
               n.v != nullptr && n.y_stride >= l.width && n.u_stride >= l.width / 2 && n.v_stride >= l.width / 2;
    }
    if (l.native_422 != nullptr) {
        const auto& n = *static_cast<const tavik_composite_native_422*>(l.native_422);
        return l.deep == 0 && l.width % 2 == 0 && n.data != nullptr && n.stride >= 2 * l.width;
    }
    return l.pixels != nullptr && int64_t{l.stride} >= int64_t{l.width} * 4 * (l.deep != 0 ? 2 : 1);
}

int gl_batch_present(const tavik_gl_effect_context* handle, uint8_t* destination, const uint8_t* background,
                     int width, int height, int destination_stride, int background_stride, int depth,
                     const tavik_composite_gpu_layer* layers, int count, void* /*present*/, void* capture) {
    // Presenting into the host's texture needs a texture of this context's
    // share group; the preview monitors present in software, so the result
    // is always read back into the frame.
    const auto row = int64_t{width} * 4 * depth;
    if ((depth != 1 && depth != 2) || width < 1 || height < 1 || width > static_cast<int>(kGlMaxTextureSide) ||
        height > static_cast<int>(kGlMaxTextureSide) || destination == nullptr || layers == nullptr || count < 1 ||
        count > kTavikCompositeBatchCapacity || destination_stride < row ||
        (background != nullptr && background_stride < row)) {
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (!gl_layer_valid(layers[i])) {
            return 1;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const CaptureSlots slots = capture_slots(capture);
    queue_composite_kernels(handle);
    try {
        GlEffectFrame frame(handle);
        const double acquire_ms = ms_since(start);
        if (!frame.admitted() || !composite_ready(frame)) {
            return 1;
        }
        const auto w = static_cast<uint32_t>(width);
        const auto h = static_cast<uint32_t>(height);
        std::vector<Layer> uploaded(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            if (!upload_layer(frame, layers[i], width, height, uploaded[static_cast<size_t>(i)])) {
                return 1;
            }
        }
        GlEffectTexture* back = nullptr;
        if (background != nullptr) {
            back = upload_background(frame, background, background_stride, depth, w, h);
            if (back == nullptr) {
                return 2;
            }
        }
        const double prepare_ms = ms_since(start) - acquire_ms;
        GlEffectTexture* output =
            frame.texture({w, h, depth == 2 ? GlPixelFormat::rgba16ui : GlPixelFormat::rgba8ui, 1});
        if (output == nullptr || !draw_canvas(frame, uploaded, back, background != nullptr ? 0 : 1, output) ||
            !frame.download(output, destination, static_cast<size_t>(destination_stride))) {
            return 2;
        }
        slots.add(acquire_ms, prepare_ms, ms_since(start));
        return 0;
    } catch (...) {
        return 2;
    }
}

} // namespace tavik

extern "C" {

int tavik_gl_available(void) {
    try {
        tavik::Handle handle = tavik::usable_context();
        if (!handle) {
            return 0;
        }
        tavik::queue_composite_kernels(handle.get());
        const int state = tavik::gl_effect_context_ref(handle.get())->state();
        return state == tavik::GlEffectContext::ready ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int tavik_gl_set_disabled(int disabled) {
    tavik::Handle handle(tavik_gl_effect_context_acquire());
    if (!tavik::gl_effect_context_ref(handle.get())) {
        return 1;
    }
    return tavik::composite_disabled.exchange(disabled != 0 ? 1 : 0);
}

int tavik_gl_masks_supported(const tavik_transform_params* params) {
    return params != nullptr && params->mask_count >= 0 && params->mask_count <= tavik::kMaxMasks &&
                   tavik_mask_validate(params->masks, params->mask_count) != 0 &&
                   tavik::polygon_points(*params) <= tavik::kMaxPolygonPoints
               ? 1
               : 0;
}

int tavik_gl_batch(uint8_t* destination, const uint8_t* background, int width, int height, int destination_stride,
                   int background_stride, const tavik_composite_gpu_layer* layers, int count) {
    return tavik_gl_batch_present(destination, background, width, height, destination_stride, background_stride, 1,
                                  layers, count, nullptr, nullptr);
}

int tavik_gl_batch_observed(uint8_t* destination, const uint8_t* background, int width, int height,
                            int destination_stride, int background_stride, const tavik_composite_gpu_layer* layers,
                            int count, void* capture) {
    return tavik_gl_batch_present(destination, background, width, height, destination_stride, background_stride, 1,
                                  layers, count, nullptr, capture);
}

int tavik_gl_batch_present(uint8_t* destination, const uint8_t* background, int width, int height,
                           int destination_stride, int background_stride, int depth,
                           const tavik_composite_gpu_layer* layers, int count, void* present, void* capture) {
    try {
        tavik::Handle handle = tavik::usable_context();
        if (!handle) {
            return 1;
        }
        return tavik::gl_batch_present(handle.get(), destination, background, width, height, destination_stride,
                                       background_stride, depth, layers, count, present, capture);
    } catch (...) {
        return 2;
    }
}

} // extern "C"
