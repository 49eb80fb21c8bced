#pragma once
// A frame run: renders frames of one captured input through the program
// graph sessions. Parking renders one frame so the graph's decoders stand
// there; warming stores a frame in the MLT frame cache under its key.
//
//   auto run = MltFrameRun::create(input);
//   auto parked = run->park_at_index(app, 120);

#include <cstdint>
#include <optional>

#include "commands/frame_capture/frame_input.hpp"
#include "commands/metal_preview/program/playback/cache/descriptor_window.hpp"
#include "error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "mlt_engine/frame_cache/render_identity.hpp"
#include "preview/descriptor/descriptor_builder.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::frame_capture {

class MltFrameRun {
public:
    // Frames are named by their descriptor, from `builder` (the real one
    // when none is given).
    static Result<MltFrameRun> create(MltFrameInput input, preview::descriptor::DescriptorBuilder builder = {});

    // Renders frame `index` into the foreground window's MLT frame cache,
    // unless it is there already, and answers its key.
    Result<mlt_engine::MltFrameCacheKey> warm_at_index(platform::AppHandle* app, std::uint32_t index);
    // Renders frame `index` once, so the graph's decoders continue from
    // there; false when the input's cancel flag stopped it.
    Result<bool> park_at_index(platform::AppHandle* app, std::uint32_t index);

    const MltFrameInput& input() const { return input_; }

private:
    MltFrameRun(MltFrameInput input, preview::descriptor::DescriptorBuilder builder,
                mlt_engine::MltRenderIdentityContext identity)
        : input_(std::move(input)), builder_(std::move(builder)), identity_(std::move(identity)) {}
    Result<std::uint64_t> ensure_graph(platform::AppHandle* app);

    MltFrameInput input_;
    preview::descriptor::DescriptorBuilder builder_;
    mlt_engine::MltRenderIdentityContext identity_;
    metal_preview::program::playback::cache::DescriptorWindow window_;
    std::optional<std::uint64_t> revision_;
};

}  // namespace tavik::commands::frame_capture
