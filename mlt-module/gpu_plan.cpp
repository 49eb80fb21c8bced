// Building a plan from a frame's image stack, and running it on the CPU.
#include "composite_batch.hpp"
#include "gpu_plan.hpp"
#include "pixel_formats.hpp"
#include "transition_pixels.hpp"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

using tavik::module::kGpuOpKindOrientation;
using tavik::module::kGpuOpKindTransition;

constexpr const char* kPlanProperty = "_tavik.gpu.plan";
constexpr const char* kPlanRgbaProperty = "_tavik.gpu.plan.rgba";

std::atomic<mlt_get_image> compositor_image{nullptr};
std::atomic<tavik_gpu_defer_fn> compositor_defer{nullptr};

struct SavedEntry {
    mlt_get_image image;
    void* service;
    mlt_frame frame;
    mlt_frame second;
};

struct Collector {
    int width;
    int height;
    SavedEntry saved[kTavikGpuPlanMaxOperations];
    tavik_gpu_op ops[kTavikGpuPlanMaxOperations];
    int active[kTavikGpuPlanMaxOperations];
    int count;
    int active_count;
    tavik_gpu_plan source; // only the source fields are used
    tavik_gpu_pull_request* pulls[kTavikGpuPlanMaxOperations];
};

bool env_is_zero(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "0") == 0;
}

int stack_depth(mlt_frame frame) { return mlt_deque_count(frame->stack_image); }

int32_t orientation_field(const tavik_gpu_op& op, int index) {
    int32_t value;
    std::memcpy(&value, op.parameters + index * 4, sizeof value);
    return value;
}

bool swaps_size(const tavik_gpu_op& op) {
    return op.kind == kGpuOpKindOrientation && orientation_field(op, 2) % 180 != 0;
}

tavik_gpu_transition_op read_transition(const tavik_gpu_op& op) {
    tavik_gpu_transition_op t;
    std::memcpy(&t, op.parameters, sizeof t);
    return t;
}

void write_transition(tavik_gpu_op& op, const tavik_gpu_transition_op& t) {
    std::memcpy(op.parameters, &t, sizeof t);
}

// Pushes this call's entries back, last first, so the stack reads as before.
void restore(Collector* c, int start) {
    while (c->count > start) {
        const int i = --c->count;
        c->active_count -= c->active[i];
        const SavedEntry& e = c->saved[i];
        mlt_frame_push_service(e.frame, e.service);
        if (e.second != nullptr) {
            mlt_frame_push_frame(e.frame, e.second);
        }
        mlt_frame_push_get_image(e.frame, e.image);
    }
}

bool gpu_transition_below(mlt_frame frame) {
    if (stack_depth(frame) <= 1) {
        return false;
    }
    mlt_frame second = mlt_frame_pop_frame(frame);
    void* service = mlt_frame_pop_service(frame);
    mlt_frame_push_service(frame, service);
    mlt_frame_push_frame(frame, second);
    return second != nullptr && service != nullptr &&
           tavik_transition_kind_runs_on_gpu(
               mlt_properties_get_int(MLT_SERVICE_PROPERTIES(static_cast<mlt_service>(service)), "kind")) != 0;
}

// The innermost active operation is applied first; an orientation there
// takes the source at its own input size.
void source_size(const Collector* c, int* width, int* height) {
    *width = c->width;
    *height = c->height;
    for (int i = c->count - 1; i >= 0; --i) {
        if (c->active[i] != 0) {
            if (c->ops[i].kind == kGpuOpKindOrientation) {
                *width = orientation_field(c->ops[i], 0);
                *height = orientation_field(c->ops[i], 1);
            }
            return;
        }
    }
}

void run_foreground_pull(void* data) {
    auto* request = static_cast<tavik_gpu_pull_request*>(data);
    request->result = tavik_gpu_plan_pull(request);
}

void start_overlapped_pulls(Collector* c, mlt_frame frame, int start) {
    for (int i = start; i < c->count; ++i) {
        if (c->active[i] == 0 || c->ops[i].kind != kGpuOpKindTransition) {
            continue;
        }
        const tavik_gpu_transition_op t = read_transition(c->ops[i]);
        // The pull runs on another thread: MLT's hook on the second frame
        // reads its partner's consumer properties from a frame of its own,
        // never from the parent this thread goes on working on.
        auto* request = static_cast<tavik_gpu_pull_request*>(std::calloc(1, sizeof(tavik_gpu_pull_request)));
        mlt_frame background = mlt_frame_init(nullptr);
        if (request == nullptr || background == nullptr || t.second_frame == nullptr ||
            mlt_properties_set_data(MLT_FRAME_PROPERTIES(t.second_frame), "_tavik.hook_background", background, 0,
                                    reinterpret_cast<mlt_destructor>(mlt_frame_close), nullptr) != 0) {
            mlt_frame_close(background);
            std::free(request);
            return;
        }
        mlt_properties_copy(MLT_FRAME_PROPERTIES(background), MLT_FRAME_PROPERTIES(frame), "consumer.");
        // Operations collected before this one apply after it.
        int w = c->width;
        int h = c->height;
        for (int j = start; j < i; ++j) {
            if (c->active[j] != 0 && swaps_size(c->ops[j])) {
                std::swap(w, h);
            }
        }
        request->frame = t.second_frame;
        request->parent = frame;
        request->hook_background = background;
        request->transition = t.transition;
        request->format = static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
        request->width = w;
        request->height = h;
        c->pulls[i] = request;
        tavik_async_start_chain(&request->job, run_foreground_pull, request);
    }
}

int decode_source(Collector* c, mlt_frame frame) {
    int w = 0;
    int h = 0;
    source_size(c, &w, &h);
    tavik_gpu_plan& s = c->source;
    // The decoder's own planes only pay off where a GPU converts them; on the
    // CPU, MLT's converter upsamples chroma more coarsely than the decoder's
    // own rgba path.
    if (tavik_composite_gpu_service_native_yuv_available() != 0 && frame->convert_image != nullptr &&
        tavik_native_yuv_source(frame) == 1 && tavik_native_yuv_geometry(frame, w, h)) {
        mlt_image_format format = mlt_image_yuv420p;
        uint8_t* image = nullptr;
        if (mlt_frame_get_image(frame, &image, &format, &w, &h, 0) != 0 || image == nullptr || w < 1 || h < 1) {
            return 2;
        }
        mlt_properties p = MLT_FRAME_PROPERTIES(frame);
        if (format == mlt_image_yuv420p && mlt_properties_get_int(p, "colorspace") == 709 &&
            mlt_properties_get_int(p, "full_range") == 0) {
            const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
            s.y_plane = image;
            s.u_plane = image + luma;
            s.v_plane = image + luma + luma / 4;
            s.y_stride = w;
            s.u_stride = w / 2;
            s.v_stride = w / 2;
            s.colorspace = 709;
            s.full_range = 0;
            s.converter_frame = frame;
        } else {
            if (frame->convert_image(frame, &image, &format, mlt_image_rgba) != 0 || image == nullptr ||
                format != mlt_image_rgba) {
                return 2;
            }
            if (tavik::module::widen_onto_frame(frame, image, w, h, &s.rgba64) != 0) {
                return 2;
            }
        }
    } else if (tavik::module::fetch_rgba64(frame, &s.rgba64, &w, &h, 1) != 0) {
        return 2;
    }
    if ((s.rgba64 == nullptr && s.y_plane == nullptr) || w < 1 || h < 1) {
        return 2;
    }
    s.source_width = w;
    s.source_height = h;
    s.output_width = w;
    s.output_height = h;
    return 0;
}

int finish(Collector* c, mlt_frame frame, int start, int end) {
    int w = c->source.output_width;
    int h = c->source.output_height;
    for (int i = end - 1; i >= start; --i) {
        if (c->active[i] == 0) {
            continue;
        }
        tavik_gpu_op& op = c->ops[i];
        if (op.kind == kGpuOpKindTransition) {
            tavik_gpu_transition_op t = read_transition(op);
            tavik_gpu_pull_request local{};
            tavik_gpu_pull_request* request = c->pulls[i];
            int result = 0;
            if (request != nullptr) {
                tavik_async_join(&request->job);
                local = *request;
                result = request->result;
                std::free(request);
                c->pulls[i] = nullptr;
            } else {
                local.frame = t.second_frame;
                local.parent = frame;
                local.transition = t.transition;
                local.format = static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
                local.width = w;
                local.height = h;
                result = tavik_gpu_plan_pull(&local);
            }
            if (result != 0) {
                return 2;
            }
            t.width = w;
            t.height = h;
            if (local.plan != nullptr) {
                if (local.plan->output_width != w || local.plan->output_height != h) {
                    return 2;
                }
                t.nested_plan = local.plan;
            } else {
                if (local.image == nullptr || static_cast<int>(local.format) != tavik::module::kFormatRgba64 ||
                    local.width != w || local.height != h) {
                    return 2;
                }
                t.second_pixels = reinterpret_cast<const uint16_t*>(local.image);
            }
            write_transition(op, t);
        }
        const tavik_gpu_effect* entry = tavik_gpu_effect_for_kind(op.kind);
        if (entry != nullptr && entry->mark_output != nullptr) {
            entry->mark_output(frame, &op, w, h);
        }
        if (swaps_size(op)) {
            std::swap(w, h);
        }
    }
    c->source.output_width = w;
    c->source.output_height = h;
    return 0;
}

int collect(Collector* c, mlt_frame frame);

struct CaptureHook {
    Collector* collector;
    int result;
    int ran;
};

// Image callback put on top of a nested tractor's frame: the collection goes
// on below it, and the plan's source is handed up in its native form through
// the callbacks in between.
int capture_source(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto* hook = static_cast<CaptureHook*>(mlt_frame_pop_service(frame));
    hook->ran = 1;
    Collector* c = hook->collector;
    hook->result = collect(c, frame);
    if (hook->result == 1) {
        hook->result = decode_source(c, frame);
    }
    if (hook->result != 0) {
        return 1;
    }
    const tavik_gpu_plan& s = c->source;
    if (s.rgba64 != nullptr) {
        *image = reinterpret_cast<uint8_t*>(s.rgba64);
        *format = static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
    } else if (s.y_plane != nullptr) {
        *image = const_cast<uint8_t*>(s.y_plane);
        *format = mlt_image_yuv420p;
    } else {
        *image = static_cast<uint8_t*>(s.compositor.source);
        *format = static_cast<mlt_image_format>(14);
    }
    *width = s.output_width;
    *height = s.output_height;
    return 0;
}

// Continues the collection inside a nested tractor's frame `target` by
// fetching the outer frame through a capture on the target.
int insert_capture(Collector* c, mlt_frame frame, mlt_frame target, void* service, mlt_get_image g, int start) {
    const int own_end = c->count;
    CaptureHook hook{c, 2, 0};
    mlt_frame_push_service(target, &hook);
    mlt_frame_push_get_image(target, capture_source);
    mlt_frame_push_service(frame, service);
    mlt_frame_push_get_image(frame, g);
    auto format = static_cast<mlt_image_format>(tavik_gpu_plan_passthrough_format());
    uint8_t* image = nullptr;
    int w = c->width;
    int h = c->height;
    const int fetched = mlt_frame_get_image(frame, &image, &format, &w, &h, 0);
    if (hook.ran == 0) {
        mlt_frame_pop_get_image(target);
        mlt_frame_pop_service(target);
    }
    if (fetched != 0 || hook.result != 0) {
        return 2;
    }
    return finish(c, frame, start, own_end);
}

// Whether a nested tractor's frame leads, past the module's effects, to a GPU
// transition or the compositor. Its stack is left as it was.
bool nested_leads_to_plan(Collector* c, mlt_frame nested) {
    struct Aside {
        mlt_get_image image;
        void* service;
    };
    Aside aside[kTavikGpuPlanMaxOperations];
    int set_aside = 0;
    mlt_get_image ended = nullptr;
    bool success = false;
    while (stack_depth(nested) >= 2) {
        mlt_get_image cb = mlt_frame_pop_get_image(nested);
        const tavik_gpu_effect* entry = tavik_gpu_effect_for_image(cb);
        if (entry != nullptr && entry->kind != kGpuOpKindTransition) {
            aside[set_aside++] = {cb, mlt_frame_pop_service(nested)};
            if (c->count + set_aside >= kTavikGpuPlanMaxOperations) {
                break;
            }
            continue;
        }
        ended = cb;
        success = entry != nullptr ? gpu_transition_below(nested) : cb == compositor_image.load();
        break;
    }
    if (ended != nullptr) {
        mlt_frame_push_get_image(nested, ended);
    }
    for (int i = set_aside - 1; i >= 0; --i) {
        mlt_frame_push_service(nested, aside[i].service);
        mlt_frame_push_get_image(nested, aside[i].image);
    }
    return success;
}

// The frame of a nested tractor is kept on the outer frame under a property
// whose name begins "mlt_tractor ".
bool is_nested_tractor_frame(mlt_frame frame, void* candidate) {
    mlt_properties p = MLT_FRAME_PROPERTIES(frame);
    const int count = mlt_properties_count(p);
    for (int i = 0; i < count; ++i) {
        const char* name = mlt_properties_get_name(p, i);
        if (name != nullptr && std::strncmp(name, "mlt_tractor ", 12) == 0 &&
            mlt_properties_get_data_at(p, i, nullptr) == candidate) {
            return true;
        }
    }
    return false;
}

int collect(Collector* c, mlt_frame frame) {
    const int start = c->count;
    bool complete = false;
    void* last_transition = nullptr;
    mlt_get_image g = mlt_frame_pop_get_image(frame);
    while (g != nullptr) {
        const tavik_gpu_effect* entry = tavik_gpu_effect_for_image(g);
        if (entry == nullptr || (entry->kind == kGpuOpKindTransition && !gpu_transition_below(frame))) {
            break;
        }
        if (c->count >= kTavikGpuPlanMaxOperations) {
            mlt_frame_push_get_image(frame, g);
            restore(c, start);
            return 1;
        }
        const int i = c->count++;
        mlt_frame second = entry->kind == kGpuOpKindTransition ? mlt_frame_pop_frame(frame) : nullptr;
        void* service = mlt_frame_pop_service(frame);
        c->saved[i] = {g, service, frame, second};
        std::memset(&c->ops[i], 0, sizeof c->ops[i]);
        c->active[i] = 0;
        if (service == nullptr || entry->operation(static_cast<mlt_filter>(service), frame, &c->ops[i],
                                                   &c->active[i]) != 0) {
            // The flag was never counted.
            c->active[i] = 0;
            restore(c, start);
            return 1;
        }
        c->active_count += c->active[i];
        if (entry->kind == kGpuOpKindTransition) {
            tavik_gpu_transition_op t = read_transition(c->ops[i]);
            t.second_frame = second;
            write_transition(c->ops[i], t);
            last_transition = service;
        }
        g = mlt_frame_pop_get_image(frame);
        if (g == nullptr) {
            complete = true;
        }
    }
    if (!env_is_zero("TAVIK_TRANSITION_OVERLAP")) {
        start_overlapped_pulls(c, frame, start);
    }
    const mlt_get_image compositor = compositor_image.load();
    const tavik_gpu_defer_fn defer = compositor_defer.load();
    if (!complete && compositor != nullptr && defer != nullptr && g == compositor) {
        int w = 0;
        int h = 0;
        source_size(c, &w, &h);
        const int deferred = defer(frame, &w, &h, &c->source.compositor);
        if (deferred == 0) {
            c->source.source_width = w;
            c->source.source_height = h;
            c->source.output_width = w;
            c->source.output_height = h;
            return finish(c, frame, start, c->count);
        }
        if (deferred != 1) {
            return 2;
        }
    }
    if (!complete && g != nullptr && stack_depth(frame) > 0) {
        void* service = mlt_frame_pop_service(frame);
        // MLT's own hook for a transition's first frame: look beneath it.
        if (service != nullptr && service == last_transition) {
            return insert_capture(c, frame, frame, service, g, start);
        }
        if (service != nullptr && is_nested_tractor_frame(frame, service)) {
            auto* nested = static_cast<mlt_frame>(service);
            if (nested == frame || c->active_count != 0 ||
                (c->count < kTavikGpuPlanMaxOperations && nested_leads_to_plan(c, nested))) {
                return insert_capture(c, frame, nested, service, g, start);
            }
        }
        mlt_frame_push_service(frame, service);
    }
    if (!complete && g != nullptr) {
        mlt_frame_push_get_image(frame, g);
    }
    if (c->active_count == 0) {
        restore(c, start);
        return 1;
    }
    const int decoded = decode_source(c, frame);
    if (decoded != 0) {
        return decoded;
    }
    return finish(c, frame, start, c->count);
}

void join_pulls(Collector* c) {
    for (tavik_gpu_pull_request*& request : c->pulls) {
        if (request != nullptr) {
            tavik_async_join(&request->job);
            std::free(request);
            request = nullptr;
        }
    }
}

int materialize_plan(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    mlt_properties p = MLT_FRAME_PROPERTIES(frame);
    auto* plan = static_cast<tavik_gpu_plan*>(mlt_properties_get_data(p, kPlanProperty, nullptr));
    if (plan == nullptr || !tavik_gpu_plan_valid(plan, plan->output_width, plan->output_height)) {
        return 1;
    }
    uint16_t* pixels = tavik_gpu_plan_cpu_source(plan);
    if (pixels == nullptr || tavik_gpu_plan_apply_cpu(plan, pixels) != 0) {
        return 1;
    }
    const int w = plan->output_width;
    const int h = plan->output_height;
    *width = w;
    *height = h;
    if (tavik::module::kMltHasRgba64 && static_cast<int>(*format) != tavik::module::kFormatRgba) {
        *image = reinterpret_cast<uint8_t*>(pixels);
        *format = static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
        return 0;
    }
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    auto* narrow = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(count)));
    if (narrow == nullptr) {
        return 1;
    }
    for (size_t i = 0; i < count; ++i) {
        narrow[i] = tavik::module::narrow16(pixels[i]);
    }
    if (mlt_properties_set_data(p, kPlanRgbaProperty, narrow, static_cast<int>(count), mlt_pool_release, nullptr) !=
        0) {
        mlt_pool_release(narrow);
        return 1;
    }
    // The frame's own image is still the unprocessed source: a later fetch,
    // which no longer finds this callback on the stack, must read the result.
    mlt_properties_set_data(p, "image", narrow, static_cast<int>(count), nullptr, nullptr);
    mlt_properties_set_int(p, "format", tavik::module::kFormatRgba);
    mlt_properties_set_int(p, "width", w);
    mlt_properties_set_int(p, "height", h);
    *image = narrow;
    *format = static_cast<mlt_image_format>(tavik::module::kFormatRgba);
    return 0;
}

} // namespace

namespace tavik::module {

int widen_onto_frame(mlt_frame frame, const uint8_t* rgba, int width, int height, uint16_t** pixels) {
    if (rgba == nullptr || width < 1 || height < 1 || width > kMaxWidthRgba64 || height > INT_MAX / (width * 8)) {
        return 1;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    auto* wide = static_cast<uint16_t*>(mlt_pool_alloc(static_cast<int>(count * 2)));
    if (wide == nullptr) {
        return 1;
    }
    for (size_t i = 0; i < count; ++i) {
        wide[i] = widen8(rgba[i]);
    }
    char key[64];
    std::snprintf(key, sizeof key, "_tavik.gpu.rgba64.%p", static_cast<void*>(wide));
    if (mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), key, wide, static_cast<int>(count * 2),
                                mlt_pool_release, nullptr) != 0) {
        mlt_pool_release(wide);
        return 1;
    }
    *pixels = wide;
    return 0;
}

int fetch_rgba64(mlt_frame frame, uint16_t** pixels, int* width, int* height, int writable) {
    uint8_t* image = nullptr;
    if constexpr (kMltHasRgba64) {
        auto format = static_cast<mlt_image_format>(kFormatRgba64);
        const int error = mlt_frame_get_image(frame, &image, &format, width, height, writable);
        if (error != 0) {
            return error;
        }
        if (static_cast<int>(format) != kFormatRgba64 || image == nullptr || *width < 1 || *height < 1) {
            return 1;
        }
        *pixels = reinterpret_cast<uint16_t*>(image);
        return 0;
    }
    auto format = static_cast<mlt_image_format>(kFormatRgba);
    const int error = mlt_frame_get_image(frame, &image, &format, width, height, writable);
    if (error != 0) {
        return error;
    }
    if (static_cast<int>(format) != kFormatRgba) {
        return 1;
    }
    return widen_onto_frame(frame, image, *width, *height, pixels);
}

int apply_operation_cpu(const tavik_gpu_op& op, uint16_t* pixels, int* width, int* height) {
    const tavik_gpu_effect* entry = tavik_gpu_effect_for_kind(op.kind);
    if (entry == nullptr || entry->apply_cpu == nullptr || entry->apply_cpu(pixels, *width, *height, &op) != 0) {
        return 1;
    }
    if (swaps_size(op)) {
        std::swap(*width, *height);
    }
    return 0;
}

} // namespace tavik::module

extern "C" {

int tavik_gpu_plan_acquire(mlt_frame frame, int width, int height, tavik_gpu_plan** out) {
    if (frame == nullptr || out == nullptr) {
        return 2;
    }
    const mlt_position position = mlt_frame_get_position(frame);
    *out = nullptr;
    if (env_is_zero("TAVIK_EFFECT_GPU")) {
        return 1;
    }
    auto* c = static_cast<Collector*>(std::calloc(1, sizeof(Collector)));
    auto* plan = static_cast<tavik_gpu_plan*>(std::calloc(1, sizeof(tavik_gpu_plan)));
    if (c == nullptr || plan == nullptr) {
        std::free(c);
        std::free(plan);
        return 1;
    }
    c->width = width;
    c->height = height;
    const int collected = collect(c, frame);
    join_pulls(c);
    mlt_frame_set_position(frame, position);
    if (collected == 1) {
        std::free(c);
        std::free(plan);
        return 1;
    }
    int n = 0;
    for (int i = c->count - 1; i >= 0; --i) {
        if (c->active[i] != 0) {
            plan->operations[n++] = c->ops[i];
        }
    }
    tavik_gpu_op operations[kTavikGpuPlanMaxOperations];
    std::memcpy(operations, plan->operations, sizeof operations);
    *plan = c->source;
    std::memcpy(plan->operations, operations, sizeof operations);
    plan->operation_count = n;
    std::free(c);
    if (collected == 2 || !tavik_gpu_plan_valid(plan, plan->output_width, plan->output_height) ||
        mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), kPlanProperty, plan, sizeof(tavik_gpu_plan), std::free,
                                nullptr) != 0) {
        std::free(plan);
        return 2;
    }
    mlt_frame_push_get_image(frame, materialize_plan);
    *out = plan;
    return 0;
}

uint16_t* tavik_gpu_plan_cpu_source(tavik_gpu_plan* plan) {
    if (plan == nullptr) {
        return nullptr;
    }
    if (plan->rgba64 != nullptr) {
        return plan->rgba64;
    }
    if (plan->compositor.source != nullptr) {
        if (plan->compositor.materialize == nullptr) {
            return nullptr;
        }
        uint16_t* pixels = plan->compositor.materialize(plan->compositor.source);
        if (pixels != nullptr) {
            plan->rgba64 = pixels;
            plan->compositor = {};
        }
        return pixels;
    }
    // Hardware and Direct3D 11 frames never reach a plan on this platform.
    if (plan->hardware_frame != nullptr || plan->d3d11_frame != nullptr) {
        return nullptr;
    }
    mlt_frame frame = plan->converter_frame;
    if (plan->y_plane == nullptr || frame == nullptr || frame->convert_image == nullptr) {
        return nullptr;
    }
    auto* image = const_cast<uint8_t*>(plan->y_plane);
    mlt_image_format format = mlt_image_yuv420p;
    uint16_t* pixels = nullptr;
    if (frame->convert_image(frame, &image, &format, mlt_image_rgba) != 0 || image == nullptr ||
        format != mlt_image_rgba ||
        tavik::module::widen_onto_frame(frame, image, plan->source_width, plan->source_height, &pixels) != 0) {
        return nullptr;
    }
    plan->rgba64 = pixels;
    plan->y_plane = plan->u_plane = plan->v_plane = nullptr;
    plan->y_stride = plan->u_stride = plan->v_stride = 0;
    plan->colorspace = 0;
    plan->full_range = 0;
    plan->converter_frame = nullptr;
    return pixels;
}

int tavik_gpu_plan_apply_cpu(const tavik_gpu_plan* plan, uint16_t* pixels) {
    if (plan == nullptr || pixels == nullptr) {
        return 1;
    }
    int w = plan->source_width;
    int h = plan->source_height;
    for (int i = 0; i < plan->operation_count; ++i) {
        if (tavik::module::apply_operation_cpu(plan->operations[i], pixels, &w, &h) != 0) {
            return 1;
        }
    }
    return 0;
}

void tavik_gpu_plan_set_compositor(const tavik_gpu_compositor* compositor) {
    if (compositor == nullptr || compositor_image.load() != nullptr) {
        return;
    }
    compositor_defer.store(compositor->defer);
    compositor_image.store(compositor->image);
}

// Hardware decoder frames need the changed MLT build's image format 13.
int tavik_gpu_plan_passthrough_format(void) { return 0; }

int tavik_d3d11_core(void) { return 0; }

int tavik_native_d3d11_frames(void) { return 0; }

} // extern "C"
