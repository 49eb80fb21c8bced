// tavik.posterize_time: a link that shows, inside a window of the clip, the
// first source picture of each slot of a lower frame rate. It keeps the last
// source frame it fetched so that the frames of one slot decode once.
#include "posterize_time.hpp"
#include "service_inits.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr const char* kHeldPosition = "tavik.posterize_time.held_position";
constexpr const char* kSourceIndex = "tavik.posterize_time.source_index";

struct LinkState {
    mlt_frame held = nullptr;
    mlt_position held_position = -1;
    int held_index = 0;
};

double next_up(double v) { return std::nextafter(v, std::numeric_limits<double>::infinity()); }

bool in_window(mlt_position position, mlt_position in, const tavik_posterize_time_parameters& p,
               double source_rate) {
    const int64_t f = static_cast<int64_t>(position) - in;
    return source_rate > p.frame_rate && f >= p.start && f < static_cast<int64_t>(p.start) + p.duration;
}

// Copies the current frame's crop and consumer settings onto the held frame,
// so its picture is produced as this frame's would be.
void pass_request_settings(mlt_properties held, mlt_properties frame) {
    mlt_properties_pass_list(held, frame,
                             "crop.left crop.right crop.top crop.bottom crop.original_width crop.original_height "
                             "meta.media.width meta.media.height");
    mlt_properties_copy(held, frame, "consumer.");
}

// The held frame for this position and index, with a reference for the
// caller; replaces the cached one when it is another. Called under the lock.
int acquire_held(mlt_link link, LinkState* state, mlt_position position, int index, mlt_frame* out) {
    if (state->held == nullptr || state->held_position != position || state->held_index != index) {
        mlt_producer_seek(link->next, position);
        mlt_frame fresh = nullptr;
        const int error = mlt_service_get_frame(MLT_PRODUCER_SERVICE(link->next), &fresh, index);
        if (error != 0 || fresh == nullptr) {
            mlt_frame_close(fresh);
            return error != 0 ? error : 1;
        }
        mlt_frame_close(state->held);
        state->held = fresh;
        state->held_position = position;
        state->held_index = index;
    }
    mlt_properties_inc_ref(MLT_FRAME_PROPERTIES(state->held));
    *out = state->held;
    return 0;
}

int copy_held_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto link = static_cast<mlt_link>(mlt_frame_pop_service(frame));
    mlt_properties unique = mlt_frame_get_unique_properties(frame, MLT_LINK_SERVICE(link));
    if (unique == nullptr || mlt_properties_get(unique, kHeldPosition) == nullptr ||
        mlt_properties_get(unique, kSourceIndex) == nullptr) {
        return 1;
    }
    const mlt_position position = mlt_properties_get_position(unique, kHeldPosition);
    const int index = mlt_properties_get_int(unique, kSourceIndex);
    auto* state = static_cast<LinkState*>(link->child);
    mlt_properties frame_properties = MLT_FRAME_PROPERTIES(frame);

    mlt_service_lock(MLT_LINK_SERVICE(link));
    mlt_frame held = nullptr;
    int status = acquire_held(link, state, position, index, &held);
    if (status == 0) {
        mlt_properties held_properties = MLT_FRAME_PROPERTIES(held);
        pass_request_settings(held_properties, frame_properties);
        if (*format == mlt_image_movit || *format == mlt_image_opengl_texture) {
            const int own = mlt_properties_get_int(held_properties, "format");
            const bool usable = own != 0 && own != mlt_image_movit && own != mlt_image_opengl_texture && own != 11;
            *format = usable ? static_cast<mlt_image_format>(own) : mlt_image_rgba;
        }
        uint8_t* source = nullptr;
        status = mlt_frame_get_image(held, &source, format, width, height, 0);
        if (status == 0 && source == nullptr) {
            status = 1;
        }
        if (status == 0) {
            const int size = mlt_image_format_size(*format, *width, *height, nullptr);
            auto* copy = static_cast<uint8_t*>(size > 0 ? mlt_pool_alloc(size) : nullptr);
            if (copy == nullptr) {
                mlt_log_error(MLT_LINK_SERVICE(link), "unable to allocate held image\n");
                status = 1;
            } else {
                std::memcpy(copy, source, static_cast<size_t>(size));
                mlt_frame_set_image(frame, copy, size, mlt_pool_release);
                *image = copy;
                mlt_properties_set_int(frame_properties, "format", *format);
                mlt_properties_set_int(frame_properties, "width", *width);
                mlt_properties_set_int(frame_properties, "height", *height);
                mlt_properties_pass_list(frame_properties, held_properties,
                                         "colorspace color_primaries color_trc full_range");
                int alpha_size = 0;
                const uint8_t* alpha = mlt_frame_get_alpha_size(held, &alpha_size);
                if (alpha != nullptr && alpha_size > 0) {
                    auto* alpha_copy = static_cast<uint8_t*>(mlt_pool_alloc(alpha_size));
                    if (alpha_copy == nullptr) {
                        status = 1;
                    } else {
                        std::memcpy(alpha_copy, alpha, static_cast<size_t>(alpha_size));
                        mlt_frame_set_alpha(frame, alpha_copy, alpha_size, mlt_pool_release);
                    }
                } else {
                    mlt_frame_set_alpha(frame, nullptr, 0, nullptr);
                }
            }
        }
    }
    mlt_service_unlock(MLT_LINK_SERVICE(link));
    mlt_frame_close(held);
    return status;
}

void read_parameters(mlt_link link, tavik_posterize_time_parameters* p) {
    mlt_properties properties = MLT_LINK_PROPERTIES(link);
    p->frame_rate = mlt_properties_get_double(properties, "frame_rate");
    const mlt_position start = mlt_properties_get_position(properties, "start");
    const mlt_position duration = mlt_properties_get_position(properties, "duration");
    p->start = start;
    p->duration = duration;

}

int get_frame(mlt_link link, mlt_frame_ptr frame, int index) {
    mlt_producer producer = MLT_LINK_PRODUCER(link);
    const mlt_position position = mlt_producer_position(producer);
    const mlt_position in = mlt_producer_get_in(producer);
    const double source_rate = mlt_producer_get_fps(link->next);
    tavik_posterize_time_parameters p{};
    read_parameters(link, &p);
    if (!tavik_posterize_time_parameters_valid(&p, source_rate)) {
        mlt_log_error(MLT_LINK_SERVICE(link), "invalid Posterize Time parameters\n");
        return 1;
    }
    const mlt_position held = tavik_posterize_time_map_position(position, in, &p, source_rate);
    const bool inside = in_window(position, in, p, source_rate);

    mlt_producer_seek(link->next, position);
    const int error = mlt_service_get_frame(MLT_PRODUCER_SERVICE(link->next), frame, index);
    if (error != 0 || *frame == nullptr) {
        mlt_frame_close(*frame);
        *frame = nullptr;
        return error > 1 ? error : 1;
    }
    mlt_frame_set_position(*frame, position);
    if (inside) {
        mlt_properties unique = mlt_frame_unique_properties(*frame, MLT_LINK_SERVICE(link));
        if (unique == nullptr || mlt_properties_set_position(unique, kHeldPosition, held) != 0 ||
            mlt_properties_set_int(unique, kSourceIndex, index) != 0 ||
            mlt_frame_push_service(*frame, link) != 0 || mlt_frame_push_get_image(*frame, copy_held_image) != 0) {
            mlt_frame_close(*frame);
            *frame = nullptr;
            return 1;
        }
    }
    mlt_producer_prepare_next(producer);
    return 0;
}

void configure(mlt_link link, mlt_profile profile) { mlt_service_set_profile(MLT_LINK_SERVICE(link), profile); }

void close_link(mlt_link link) {
    auto* state = static_cast<LinkState*>(link->child);
    if (state != nullptr) {
        mlt_frame_close(state->held);
        delete state;
    }
    link->child = nullptr;
    link->close = nullptr;
    mlt_link_close(link);
}

} // namespace

extern "C" {

bool tavik_posterize_time_parameters_valid(const tavik_posterize_time_parameters* p, double source_rate) {
    return p != nullptr && std::isfinite(source_rate) && source_rate > 0.0 && std::isfinite(p->frame_rate) &&
           p->frame_rate >= 1.0 && p->frame_rate <= 240.0 && p->start >= 0 && p->duration > 0;
}

mlt_position tavik_posterize_time_map_position(mlt_position position, mlt_position in,
                                               const tavik_posterize_time_parameters* p, double source_rate) {
    if (!tavik_posterize_time_parameters_valid(p, source_rate) || position < in ||
        !in_window(position, in, *p, source_rate)) {
        return position;
    }
    const double s = source_rate;
    const double t = p->frame_rate;
    const int64_t f = static_cast<int64_t>(position) - in - p->start;
    const double k = std::floor(next_up(t * static_cast<double>(f) / s));
    const double g = std::floor(next_up(s * k / t));
    const auto clamped = static_cast<int64_t>(std::fmin(std::fmax(g, 0.0), static_cast<double>(f)));
    return static_cast<mlt_position>(in + p->start + clamped);
}

void* tavik_posterize_time_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_link link = mlt_link_init();
    if (link == nullptr) {
        return nullptr;
    }
    auto* state = new (std::nothrow) LinkState{};
    if (state == nullptr) {
        mlt_link_close(link);
        return nullptr;
    }
    link->child = state;
    link->get_frame = get_frame;
    link->configure = configure;
    link->close = close_link;
    mlt_properties properties = MLT_LINK_PROPERTIES(link);
    mlt_properties_set_double(properties, "frame_rate", 15.0);
    mlt_properties_set_position(properties, "start", 0);
    mlt_properties_set_position(properties, "duration", 1);
    mlt_properties_set_int(properties, "_frc", 1);
    return link;
}

} // extern "C"
