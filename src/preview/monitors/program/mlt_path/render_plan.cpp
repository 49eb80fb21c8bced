#include "preview/monitors/program/mlt_path/render_plan.hpp"

#include "preview/monitors/program/mlt_path/motion_proxy.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

std::uint8_t render_divisor(std::uint8_t request_divisor, bool ready_for_divisor, bool motion_request,
                            std::uint8_t process_divisor) {
    return ready_for_divisor && motion_request ? request_divisor : process_divisor;
}

RenderSize reduced_size(RenderSize output, std::uint8_t divisor) {
    if (divisor < 2) return output;
    return {motion_side(output.width, divisor), motion_side(output.height, divisor)};
}

RenderSize render_size(ScrubGraphLane lane, RenderSize output, std::uint8_t divisor) {
    return lane == ScrubGraphLane::Motion ? reduced_size(output, divisor) : output;
}

mlt_engine::compiler::MltCompileOptions render_options(ScrubGraphLane lane, std::uint8_t divisor, bool use_proxies,
                                                       bool preview_effects) {
    // The compile's own rule, so a render always names the graph the compile built.
    return scrub_compile_options(lane, divisor, use_proxies, preview_effects);
}

bool aspect_matched(RenderSize frame, RenderSize descriptor) {
    if (frame.width == 0 || frame.height == 0 || descriptor.width == 0 || descriptor.height == 0) return true;
    return std::uint64_t{frame.width} * descriptor.height == std::uint64_t{frame.height} * descriptor.width;
}

const char* lane_name(ScrubGraphLane lane) {
    switch (lane) {
        case ScrubGraphLane::Program: return "program";
        case ScrubGraphLane::Preview: return "preview";
        case ScrubGraphLane::Motion: return "motion";
        case ScrubGraphLane::SharedPlayback: return "shared_playback";
    }
    return "preview";
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
