#include "composite_pass_through.hpp"

#include "gpu_plan.hpp"
#include "mask_pixels.hpp"
#include "transform_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

double anim(mlt_properties p, const char* name, int position, int length) {
    return mlt_properties_anim_get_double(p, name, position, length);
}

mlt_producer media_producer(mlt_frame frame) {
    mlt_producer original = mlt_frame_get_original_producer(frame);
    return original != nullptr ? mlt_producer_cut_parent(original) : nullptr;
}

// What the producer says of the media's colour before decoding: nothing
// that rules out limited-range Rec. 709, the sequence's output colour. The
// decoded frame's own properties are checked again afterwards.
bool may_be_rec709_limited(mlt_frame frame) {
    mlt_producer parent = media_producer(frame);
    if (parent == nullptr) {
        return false;
    }
    mlt_properties pp = MLT_PRODUCER_PROPERTIES(parent);
    if (mlt_properties_get(pp, "force_colorspace") != nullptr || mlt_properties_get(pp, "force_full_range") != nullptr ||
        mlt_properties_get(pp, "set.force_full_luma") != nullptr) {
        return false;
    }
    char name[64];
    std::snprintf(name, sizeof name, "meta.media.%d.codec.colorspace", mlt_properties_get_int(pp, "video_index"));
    return mlt_properties_get(pp, name) == nullptr || mlt_properties_get_int(pp, name) == 709;
}

// 1 progressive, 0 interlaced, -1 not known yet: a producer learns it from
// its first decoded picture.
int progressive(mlt_frame frame) {
    mlt_properties p = MLT_FRAME_PROPERTIES(frame);
    if (mlt_properties_get(p, "progressive") != nullptr) {
        return mlt_properties_get_int(p, "progressive") != 0 ? 1 : 0;
    }
    mlt_producer parent = media_producer(frame);
    if (parent == nullptr || mlt_properties_get(MLT_PRODUCER_PROPERTIES(parent), "meta.media.progressive") == nullptr) {
        return -1;
    }
    return mlt_properties_get_int(MLT_PRODUCER_PROPERTIES(parent), "meta.media.progressive") != 0 ? 1 : 0;
}

// The media's picture is the output's size, square-pixelled, without alpha
// and not known to be interlaced (checked again once decoded).
bool may_fit(mlt_frame frame, int width, int height) {
    mlt_properties p = MLT_FRAME_PROPERTIES(frame);
    return width % 2 == 0 && height % 2 == 0 && width == mlt_properties_get_int(p, "meta.media.width") &&
           height == mlt_properties_get_int(p, "meta.media.height") &&
           mlt_properties_get_double(p, "aspect_ratio") == 1.0 && mlt_frame_get_alpha(frame) == nullptr &&
           progressive(frame) != 0;
}

}  // namespace

bool tavik_composite_may_pass_through(mlt_image_format format) {
    return format == mlt_image_yuv422 || format == mlt_image_yuv420p;
}

void tavik_layer_source_size(mlt_properties tp, mlt_properties bp, int* width, int* height) {
    *width = mlt_properties_get_int(tp, "source_width");
    *height = mlt_properties_get_int(tp, "source_height");
    if (*width <= 0 || *height <= 0 || mlt_properties_get_int(tp, "fit_source") == 0) {
        return;
    }
    double media_w = mlt_properties_get_int(bp, "meta.media.width");
    double media_h = mlt_properties_get_int(bp, "meta.media.height");
    if (mlt_properties_get_int(tp, "fit_source_swap") != 0) {
        std::swap(media_w, media_h);
    }
    double aspect = mlt_properties_get_double(bp, "aspect_ratio");
    if (!std::isfinite(aspect) || aspect <= 0.0) {
        aspect = 1.0;
    }
    media_w *= aspect;
    if (media_w > 0.0 && media_h > 0.0) {
        const double s = std::min(*width / media_w, *height / media_h);
        const long w = std::lround(media_w * s);
        const long h = std::lround(media_h * s);
        if (w >= 1 && h >= 1) {
            *width = static_cast<int>(w);
            *height = static_cast<int>(h);
        }
    }
}

void tavik_layer_placement(mlt_properties tp, int position, int length, tavik_transform_params* params) {
    params->pixel_aspect = anim(tp, "output_pixel_aspect_ratio", position, length);
    params->translate_x = anim(tp, "translate_x", position, length);
    params->translate_y = anim(tp, "translate_y", position, length);
    params->scale_x = anim(tp, "scale_x", position, length);
    params->scale_y = anim(tp, "scale_y", position, length);
    params->rotation_degrees = anim(tp, "rotation_degrees", position, length);
    params->blend_mode = static_cast<uint32_t>(mlt_properties_get_int(tp, "blend_mode"));
    params->anchor_x = anim(tp, "anchor_x", position, length);
    params->anchor_y = anim(tp, "anchor_y", position, length);
    params->crop_x = anim(tp, "crop_x", position, length);
    params->crop_y = anim(tp, "crop_y", position, length);
    params->crop_width = anim(tp, "crop_width", position, length);
    params->crop_height = anim(tp, "crop_height", position, length);
    params->opacity = anim(tp, "opacity", position, length);
}

int tavik_composite_pass_through(mlt_frame a_frame, mlt_frame b_frame, mlt_transition transition, uint8_t** image,
                                 mlt_image_format* format, int* width, int* height) {
    mlt_properties tp = MLT_TRANSITION_PROPERTIES(transition);
    if (!tavik_composite_may_pass_through(*format) || mlt_properties_get_int(tp, "native_yuv420p709") == 0 || *width < 2 || *height < 2) {
        return 0;
    }
    mlt_properties bp = MLT_FRAME_PROPERTIES(b_frame);
    tavik_transform_params params{};
    tavik_layer_source_size(tp, bp, &params.source_width, &params.source_height);
    const int position = mlt_transition_get_position(transition, a_frame);
    const int length = mlt_transition_get_length(transition);
    tavik_layer_placement(tp, position, length, &params);
    if (tavik_mask_frame_for_position(transition, position) != nullptr ||
        tavik_transform_is_identity_layer(&params, *width, *height, *width, *height) == 0 ||
        tavik_native_yuv_source(b_frame) != 1 || !may_fit(b_frame, *width, *height) ||
        !may_be_rec709_limited(b_frame)) {
        return 0;
    }
    uint8_t* picture = nullptr;
    mlt_image_format wanted = *format;
    int w = *width;
    int h = *height;
    if (mlt_frame_get_image(b_frame, &picture, &wanted, &w, &h, 0) != 0 || picture == nullptr) {
        return -1;
    }
    // Anything else than what was foreseen is composited after all, from
    // the picture the B frame now holds.
    if (wanted != *format || w != *width || h != *height || mlt_frame_get_alpha(b_frame) != nullptr ||
        mlt_properties_get_int(bp, "colorspace") != 709 || mlt_properties_get_int(bp, "full_range") != 0 ||
        progressive(b_frame) != 1) {
        return 0;
    }
    // The picture stays the B frame's: the A frame holds a reference to it
    // for as long as it shows the picture.
    mlt_properties ap = MLT_FRAME_PROPERTIES(a_frame);
    mlt_properties_inc_ref(bp);
    mlt_properties_set_data(ap, "_tavik.composite.pass_through", b_frame, 0,
                            reinterpret_cast<mlt_destructor>(mlt_frame_close), nullptr);
    mlt_frame_set_image(a_frame, picture, 0, nullptr);
    mlt_frame_set_alpha(a_frame, nullptr, 0, nullptr);
    for (const char* name : {"colorspace", "full_range", "color_trc", "color_primaries", "progressive",
                             "top_field_first", "aspect_ratio"}) {
        mlt_properties_pass_property(ap, bp, name);
    }
    mlt_properties_set_int(ap, "format", wanted);
    mlt_properties_set_int(ap, "width", w);
    mlt_properties_set_int(ap, "height", h);
    *image = picture;
    *format = wanted;
    return 1;
}
