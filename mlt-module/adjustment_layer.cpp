// tavik.adjustment, tavik.adjustment_source and tavik.adjustment_mix: the
// picture below handed to the adjustment clip, recorded before its effects
// and mixed back under them, on the CPU or as plan operations.
#include "adjustment_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_plan.hpp"
#include "mask_pixels.hpp"
#include "pixel_formats.hpp"
#include "service_inits.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

constexpr int kKindSource = 31;
constexpr int kKindMix = 32;
constexpr const char* kOriginal = "_tavik.adjustment.original_rgba";
constexpr const char* kOriginalDeep = "_tavik.adjustment.original_rgba64";
constexpr const char* kLatest = "_tavik.adjustment.latest";
constexpr const char* kMaskContext = "_tavik.mask_context";

bool deep_request(int format) {
    return format >= tavik::module::kFormatYuv422p16 && format <= tavik::module::kFormatRgba64;
}

// The working picture of either filter: 0, an upstream error of 2 or more,
// or 1. Sets the byte size.
int fetch_picture(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                  int* bytes) {
    const int wanted = tavik::module::mlt_working_format_for(deep_request(*format) ? tavik::module::kFormatRgba64
                                                                                   : tavik::module::kFormatRgba);
    *format = static_cast<mlt_image_format>(wanted);
    const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
    if (error >= 2) {
        return error;
    }
    const int pixel_bytes = wanted == tavik::module::kFormatRgba64 ? 8 : 4;
    if (error != 0 || *image == nullptr || static_cast<int>(*format) != wanted || *width <= 0 || *height <= 0 ||
        *width > tavik::module::max_width_for(wanted) || *height > INT_MAX / (*width * pixel_bytes)) {
        return 1;
    }
    *bytes = *width * *height * pixel_bytes;
    return 0;
}

// --- the transition: the picture below becomes the adjustment frame's own

int get_lower_image(mlt_frame b_frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                    int writable) {
    mlt_frame a_frame = mlt_frame_pop_frame(b_frame);
    if (a_frame == nullptr) {
        return 1;
    }
    mlt_properties ap = MLT_FRAME_PROPERTIES(a_frame);
    mlt_properties bp = MLT_FRAME_PROPERTIES(b_frame);
    mlt_properties_copy(ap, bp, "consumer.");
    const int error = mlt_frame_get_image(a_frame, image, format, width, height, writable);
    if (error != 0) {
        return error;
    }
    int size = 0;
    mlt_properties_get_data(ap, "image", &size);
    mlt_properties_set_data(bp, "image", *image, size, nullptr, nullptr);
    mlt_properties_set_int(bp, "width", *width);
    mlt_properties_set_int(bp, "height", *height);
    mlt_properties_set_int(bp, "format", *format);
    for (const char* name : {"aspect_ratio", "progressive", "distort", "colorspace", "full_range", "force_full_luma",
                             "top_field_first", "color_trc"}) {
        mlt_properties_pass_property(bp, ap, name);
    }
    b_frame->convert_image = a_frame->convert_image;
    if (uint8_t* alpha = mlt_frame_get_alpha(a_frame); alpha != nullptr) {
        mlt_properties_set_data(bp, "alpha", alpha, *width * *height, nullptr, nullptr);
    }
    return 0;
}

int source_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int);

// Puts the picture below directly beneath the clip's adjustment source, so
// that it replaces the clip producer's own picture (a transparent colour,
// whose callback would otherwise answer without looking further down).
// Without a source on the stack it goes to the very bottom.
void insert_lower(mlt_frame b_frame, mlt_frame a_frame) {
    mlt_deque stack = b_frame->stack_image;
    const int depth = mlt_deque_count(stack);
    int source_at = -1;
    for (int i = 0; i < depth; ++i) {
        if (mlt_deque_peek(stack, i) == reinterpret_cast<void*>(source_get_image)) {
            source_at = i;
            break;
        }
    }
    if (source_at < 1) {
        mlt_deque_push_front(stack, reinterpret_cast<void*>(get_lower_image));
        mlt_deque_push_front(stack, a_frame);
        return;
    }
    // Lift everything from the source's service upwards, then put it back.
    std::vector<void*> lifted;
    while (mlt_deque_count(stack) > source_at - 1) {
        lifted.push_back(mlt_deque_pop_back(stack));
    }
    mlt_deque_push_back(stack, a_frame);
    mlt_deque_push_back(stack, reinterpret_cast<void*>(get_lower_image));
    for (auto it = lifted.rbegin(); it != lifted.rend(); ++it) {
        mlt_deque_push_back(stack, *it);
    }
}

mlt_frame adjustment_transition_process(mlt_transition, mlt_frame a_frame, mlt_frame b_frame) {
    insert_lower(b_frame, a_frame);
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(b_frame), "fx_cut", 0);
    return b_frame;
}

// --- the source: record the untouched picture

int source_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    mlt_frame_pop_service(frame);
    int bytes = 0;
    const int fetched = fetch_picture(frame, image, format, width, height, &bytes);
    if (fetched != 0) {
        return fetched;
    }
    void* copy = std::malloc(static_cast<size_t>(bytes));
    if (copy == nullptr) {
        return 1;
    }
    std::memcpy(copy, *image, static_cast<size_t>(bytes));
    mlt_properties p = MLT_FRAME_PROPERTIES(frame);
    if (mlt_properties_set_data(p, kOriginal, copy, bytes, std::free, nullptr) != 0) {
        std::free(copy);
        return 1;
    }
    mlt_properties_set_int(p, kOriginalDeep, static_cast<int>(*format) == tavik::module::kFormatRgba64 ? 1 : 0);
    return 0;
}

mlt_frame source_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, source_get_image);
    return frame;
}

void release_snapshot(void* data) {
    auto* snapshot = static_cast<tavik_adjustment_snapshot*>(data);
    if (snapshot != nullptr) {
        std::free(snapshot->pixels);
        std::free(snapshot);
    }
}

int adjustment_source_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    auto* snapshot = static_cast<tavik_adjustment_snapshot*>(std::calloc(1, sizeof(tavik_adjustment_snapshot)));
    if (snapshot == nullptr) {
        return 1;
    }
    char key[64];
    std::snprintf(key, sizeof key, "_tavik.adjustment.snapshot.%p", static_cast<void*>(filter));
    if (mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), key, snapshot, 0, release_snapshot, nullptr) != 0) {
        release_snapshot(snapshot);
        return 1;
    }
    op->kind = kKindSource;
    std::memcpy(op->parameters, &snapshot, sizeof snapshot);
    *active = 1;
    return 0;
}

int adjustment_source_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_adjustment_snapshot* snapshot = nullptr;
    std::memcpy(&snapshot, op->parameters, sizeof snapshot);
    if (snapshot == nullptr || pixels == nullptr || width < 1 || height < 1) {
        return 1;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 8;
    auto* copy = static_cast<uint16_t*>(std::realloc(snapshot->pixels, bytes));
    if (copy == nullptr) {
        return 1;
    }
    std::memcpy(copy, pixels, bytes);
    snapshot->pixels = copy;
    snapshot->width = width;
    snapshot->height = height;
    return 0;
}

void adjustment_source_mark_output(mlt_frame frame, const tavik_gpu_op* op, int, int) {
    void* snapshot = nullptr;
    std::memcpy(&snapshot, op->parameters, sizeof snapshot);
    mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), kLatest, snapshot, 0, nullptr, nullptr);
}

// --- the mix: the changed picture back over the recorded one

void mask_context_close(void* plane) { tavik_mask_plane_free(static_cast<tavik_mask_plane*>(plane)); }

// The filter's mask plane for a position and size; the last one is kept.
// Called under the service lock.
const tavik_mask_plane* mask_plane_for(mlt_filter filter, int position, int width, int height) {
    mlt_properties p = MLT_FILTER_PROPERTIES(filter);
    // Mask frames are read from the service's properties; a filter's
    // properties start where a transition's do.
    const char* text = tavik_mask_frame_for_position(reinterpret_cast<mlt_transition>(filter), position);
    if (text == nullptr) {
        return nullptr;
    }
    const double reference_width = mlt_properties_get_double(p, "mask_reference_width");
    const double reference_height = mlt_properties_get_double(p, "mask_reference_height");
    if (!(reference_width > 0.0) || !(reference_height > 0.0)) {
        return nullptr;
    }
    auto* kept = static_cast<tavik_mask_plane*>(mlt_properties_get_data(p, kMaskContext, nullptr));
    if (kept != nullptr && tavik_mask_plane_matches(kept, width, height, text, reference_width, reference_height)) {
        return kept;
    }
    tavik_mask_parsed parsed{};
    if (tavik_mask_parse_frame(text, &parsed) != 0) {
        return nullptr;
    }
    if (parsed.count == 0) {
        tavik_mask_parsed_close(&parsed);
        return nullptr;
    }
    tavik_mask_plane* plane =
        tavik_mask_plane_new(width, height, text, parsed.masks, parsed.count, reference_width, reference_height);
    tavik_mask_parsed_close(&parsed);
    if (plane == nullptr) {
        return nullptr;
    }
    mlt_properties_set_data(p, kMaskContext, plane, 0, mask_context_close, nullptr);
    return plane;
}

// Moves the frame to the clip's own position; the effects between source
// and mix see clip time. A playlist that writes the clip's place on the frame
// is believed; older MLT releases write nothing there, and then the filter's
// own span, which the builder sets to the clip's, gives the position it saw
// when the frame passed through the clip.
int enter_clip_time(mlt_filter filter, mlt_frame frame, int* length) {
    mlt_properties p = MLT_FRAME_PROPERTIES(frame);
    int clip_position = 0;
    if (mlt_properties_get(p, "meta.playlist.clip_length") != nullptr) {
        clip_position = mlt_properties_get_int(p, "meta.playlist.clip_position");
        *length = mlt_properties_get_int(p, "meta.playlist.clip_length");
    } else {
        clip_position = static_cast<int>(mlt_filter_get_position(filter, frame));
        *length = static_cast<int>(mlt_filter_get_length2(filter, frame));
    }
    const int count = mlt_properties_count(p);
    for (int i = 0; i < count; ++i) {
        const char* name = mlt_properties_get_name(p, i);
        if (name != nullptr && std::strncmp(name, "pos.", 4) == 0) {
            mlt_properties_set_int(p, name, clip_position);
        }
    }
    mlt_frame_set_position(frame, clip_position);
    return clip_position;
}

int mix_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const mlt_position timeline_position = mlt_frame_get_position(frame);
    int length = 0;
    const int clip_position = enter_clip_time(filter, frame, &length);
    int bytes = 0;
    const int fetched = fetch_picture(frame, image, format, width, height, &bytes);
    mlt_frame_set_position(frame, timeline_position);
    if (fetched != 0) {
        return fetched;
    }
    int original_bytes = 0;
    void* original = mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), kOriginal, &original_bytes);
    if (original == nullptr || original_bytes != bytes) {
        return 1;
    }
    mlt_properties p = MLT_FILTER_PROPERTIES(filter);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    const tavik_mask_plane* plane = mask_plane_for(filter, clip_position, *width, *height);
    adjustment_mix_args args{};
    args.destination = *image;
    args.backdrop = original;
    args.length = static_cast<uint64_t>(bytes);
    args.opacity = mlt_properties_anim_get_double(p, "opacity", clip_position, length);
    args.blend_mode = mlt_properties_get_int(p, "blend_mode");
    if (plane != nullptr) {
        args.mask = plane->coverage;
        args.mask_count = static_cast<uint64_t>(plane->width) * static_cast<uint64_t>(plane->height);
    }
    const int result = static_cast<int>(*format) == tavik::module::kFormatRgba64 ? tavik_adjustment_mix_rgba64(&args)
                                                                                : tavik_adjustment_mix_rgba(&args);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return result;
}

mlt_frame mix_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, mix_get_image);
    return frame;
}

void release_mix_holder(void* data) {
    auto* blend = static_cast<tavik_adjustment_blend*>(data);
    if (blend != nullptr) {
        std::free(blend->mask);
        std::free(blend->owned_backdrop);
        std::free(blend);
    }
}

tavik_adjustment_blend* blend_of(const tavik_gpu_op* op) {
    tavik_adjustment_blend* blend = nullptr;
    std::memcpy(&blend, op->parameters, sizeof blend);
    return blend;
}

int adjustment_mix_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    int length = 0;
    const int clip_position = enter_clip_time(filter, frame, &length);
    auto* blend = static_cast<tavik_adjustment_blend*>(std::calloc(1, sizeof(tavik_adjustment_blend)));
    if (blend == nullptr) {
        return 1;
    }
    char key[64];
    std::snprintf(key, sizeof key, "_tavik.adjustment.mix.%p", static_cast<void*>(filter));
    if (mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), key, blend, 0, release_mix_holder, nullptr) != 0) {
        release_mix_holder(blend);
        return 1;
    }
    mlt_properties p = MLT_FILTER_PROPERTIES(filter);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    blend->opacity = mlt_properties_anim_get_double(p, "opacity", clip_position, length);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    blend->blend_mode = mlt_properties_get_int(p, "blend_mode");
    blend->filter = filter;
    blend->clip_position = clip_position;
    if (!std::isfinite(blend->opacity) || blend->blend_mode < 0 || blend->blend_mode > 22) {
        return 1;
    }
    op->kind = kKindMix;
    std::memcpy(op->parameters, &blend, sizeof blend);
    *active = 1;
    return 0;
}

void adjustment_mix_mark_output(mlt_frame frame, const tavik_gpu_op* op, int width, int height) {
    tavik_adjustment_blend* blend = blend_of(op);
    if (blend == nullptr) {
        return;
    }
    blend->width = width;
    blend->height = height;
    mlt_properties fp = MLT_FRAME_PROPERTIES(frame);
    blend->snapshot = static_cast<tavik_adjustment_snapshot*>(mlt_properties_get_data(fp, kLatest, nullptr));
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (blend->snapshot == nullptr) {
        int bytes = 0;
        const void* original = mlt_properties_get_data(fp, kOriginal, &bytes);
        const bool deep = mlt_properties_get_int(fp, kOriginalDeep) != 0;
        if (original != nullptr && deep && static_cast<size_t>(bytes) == pixels * 8) {
            blend->backdrop = static_cast<const uint16_t*>(original);
        } else if (original != nullptr && !deep && static_cast<size_t>(bytes) == pixels * 4) {
            auto* wide = static_cast<uint16_t*>(std::malloc(pixels * 8));
            if (wide != nullptr) {
                const auto* narrow = static_cast<const uint8_t*>(original);
                for (size_t i = 0; i < pixels * 4; ++i) {
                    wide[i] = tavik::module::widen8(narrow[i]);
                }
                blend->owned_backdrop = wide;
                blend->backdrop = wide;
            }
        }
    }
    mlt_service_lock(MLT_FILTER_SERVICE(blend->filter));
    const tavik_mask_plane* plane = mask_plane_for(blend->filter, blend->clip_position, width, height);
    if (plane != nullptr) {
        if (static_cast<size_t>(plane->width) * static_cast<size_t>(plane->height) == pixels) {
            blend->mask = static_cast<float*>(std::malloc(pixels * sizeof(float)));
            if (blend->mask != nullptr) {
                std::memcpy(blend->mask, plane->coverage, pixels * sizeof(float));
            } else {
                blend->width = 0;
            }
        } else {
            blend->width = 0;
        }
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(blend->filter));
}

int adjustment_mix_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_adjustment_blend* blend = blend_of(op);
    if (blend == nullptr || pixels == nullptr || blend->width != width || blend->height != height) {
        return 1;
    }
    const uint16_t* backdrop = blend->backdrop;
    if (blend->snapshot != nullptr) {
        if (blend->snapshot->width != width || blend->snapshot->height != height) {
            return 1;
        }
        backdrop = blend->snapshot->pixels;
    }
    if (backdrop == nullptr) {
        return 1;
    }
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    adjustment_mix_args args{pixels, backdrop, count * 8, blend->opacity, blend->blend_mode, blend->mask,
                             blend->mask != nullptr ? count : 0};
    return tavik_adjustment_mix_rgba64(&args);
}

constexpr const char* kSourceNames[] = {"tavik.adjustment_source", ""};
constexpr const char* kMixNames[] = {"tavik.adjustment_mix", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_adjustment_source = {
    kSourceNames, kKindSource, source_get_image, adjustment_source_operation, adjustment_source_apply_cpu,
    adjustment_source_mark_output,
};

const tavik_gpu_effect tavik_gpu_effect_adjustment_mix = {
    kMixNames, kKindMix, mix_get_image, adjustment_mix_operation, adjustment_mix_apply_cpu,
    adjustment_mix_mark_output,
};

void* tavik_adjustment_source_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter != nullptr) {
        filter->process = source_process;
    }
    return filter;
}

void* tavik_adjustment_mix_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = mix_process;
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "opacity", 1.0);
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter), "blend_mode", 0);
    return filter;
}

void* tavik_adjustment_transition_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_transition transition = mlt_transition_new();
    if (transition == nullptr) {
        return nullptr;
    }
    transition->process = adjustment_transition_process;
    mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(transition), "_transition_type", 1);
    return transition;
}

} // extern "C"
