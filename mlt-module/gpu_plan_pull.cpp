// Pulling a frame as a plan, or as an ordinary picture when it has none.
#include "gpu_plan.hpp"
#include "pixel_formats.hpp"

namespace {

struct HookRecord {
    tavik_gpu_pull_request* request;
    int result;
};

// Hands out a plan's source in its native form at the plan's output size.
void hand_out_source(const tavik_gpu_plan* plan, uint8_t** image, mlt_image_format* format, int* width,
                     int* height) {
    if (plan->rgba64 != nullptr) {
        *image = reinterpret_cast<uint8_t*>(plan->rgba64);
        *format = static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
    } else if (plan->y_plane != nullptr) {
        *image = const_cast<uint8_t*>(plan->y_plane);
        *format = mlt_image_yuv420p;
    } else {
        // A deferred composite (the changed MLT build's format 14).
        *image = static_cast<uint8_t*>(plan->compositor.source);
        *format = static_cast<mlt_image_format>(14);
    }
    *width = plan->output_width;
    *height = plan->output_height;
}

int fetch_plain(tavik_gpu_pull_request* request, mlt_frame frame, uint8_t** image, mlt_image_format* format,
                int* width, int* height) {
    *width = request->width;
    *height = request->height;
    if (static_cast<int>(request->format) == tavik::module::kFormatRgba64) {
        uint16_t* pixels = nullptr;
        const int error = tavik::module::fetch_rgba64(frame, &pixels, width, height, 0);
        *image = reinterpret_cast<uint8_t*>(pixels);
        *format = request->format;
        return error;
    }
    *format = request->format;
    return mlt_frame_get_image(frame, image, format, width, height, 0);
}

// Image callback put beneath a transition's hook on the second frame: the
// hook runs (it only reads its partner's properties), then the plan is
// taken from what lies below.
int capture_plan(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto* hook = static_cast<HookRecord*>(mlt_frame_pop_service(frame));
    tavik_gpu_pull_request* request = hook->request;
    const int acquired = tavik_gpu_plan_acquire(frame, request->width, request->height, &request->plan);
    if (acquired == 1) {
        hook->result = fetch_plain(request, frame, image, format, width, height);
        return hook->result;
    }
    if (acquired == 2) {
        hook->result = 1;
        return 1;
    }
    hand_out_source(request->plan, image, format, width, height);
    hook->result = 0;
    return 0;
}

int pull_metadata_hook(tavik_gpu_pull_request* request, mlt_get_image hook_callback) {
    mlt_frame frame = request->frame;
    HookRecord hook{request, 0};
    mlt_frame_push_service(frame, &hook);
    mlt_frame_push_get_image(frame, capture_plan);
    mlt_frame_push_frame(frame, request->hook_background != nullptr ? request->hook_background : request->parent);
    mlt_frame_push_service(frame, request->transition);
    mlt_frame_push_get_image(frame, hook_callback);
    auto format = static_cast<mlt_image_format>(tavik_gpu_plan_passthrough_format());
    uint8_t* image = nullptr;
    int width = request->width;
    int height = request->height;
    const int fetched = mlt_frame_get_image(frame, &image, &format, &width, &height, 0);
    if (request->plan != nullptr) {
        request->image = nullptr;
        request->format = mlt_image_none;
        request->width = request->plan->output_width;
        request->height = request->plan->output_height;
    } else {
        request->image = image;
        request->format = format;
        request->width = width;
        request->height = height;
    }
    return hook.result != 0 ? hook.result : fetched;
}

} // namespace

extern "C" {

int tavik_gpu_plan_pull(tavik_gpu_pull_request* request) {
    if (request == nullptr || request->frame == nullptr) {
        return 1;
    }
    request->plan = nullptr;
    mlt_frame frame = request->frame;
    const int format = static_cast<int>(request->format);
    if (format == 0 || format == tavik::module::kFormatRgba || format == tavik::module::kFormatRgba64 ||
        format == 12) {
        const int acquired = tavik_gpu_plan_acquire(frame, request->width, request->height, &request->plan);
        if (acquired == 2) {
            return 1;
        }
        if (acquired == 0) {
            request->image = nullptr;
            request->format = mlt_image_none;
            request->width = request->plan->output_width;
            request->height = request->plan->output_height;
            return 0;
        }
        // MLT's transitions put a hook on the second frame that reads its
        // partner (the parent) before fetching: look beneath it.
        mlt_get_image top = mlt_frame_pop_get_image(frame);
        if (top != nullptr && request->transition != nullptr && request->parent != nullptr &&
            mlt_deque_count(frame->stack_image) > 1) {
            void* service = mlt_frame_pop_service(frame);
            mlt_frame partner = mlt_frame_pop_frame(frame);
            if (service == request->transition && partner == request->parent) {
                return pull_metadata_hook(request, top);
            }
            mlt_frame_push_frame(frame, partner);
            mlt_frame_push_service(frame, service);
        }
        if (top != nullptr) {
            mlt_frame_push_get_image(frame, top);
        }
    }
    uint8_t* image = nullptr;
    mlt_image_format got = mlt_image_none;
    int width = 0;
    int height = 0;
    const int error = fetch_plain(request, frame, &image, &got, &width, &height);
    request->image = image;
    request->format = got;
    request->width = width;
    request->height = height;
    return error;
}

} // extern "C"
