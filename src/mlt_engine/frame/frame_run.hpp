#pragma once
// A frame run: compiles (or reuses) the graph of one captured input in its
// frame-session lane, looks frames up in the window's frame cache before
// rendering, renders what is missing and stores it back only while the
// input's epoch and sequence version are still current. Its operations
// block: call them on the blocking pool.
//
//   auto run = MltFrameRun::create(input);
//   auto frame = run->render_at_index(app, 120);
//   auto key = run->warm_at_index(app, 121);   // memory and disk
//   auto parked = run->park_at_index(app, 300);

#include <cstdint>
#include <memory>

#include "mlt_engine/frame/frame_input.hpp"
#include "base/error.hpp"
#include "effect_filters/compile_options.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "mlt_engine/frame_cache/render_identity.hpp"
#include "preview/descriptor_builder.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::commands::mlt_frame {

using MltCachedFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;

// The key of a frame to warm, at the warming size: the descriptor's canvas
// with odd sides rounded down to even (0 and 1 become 1).
struct WarmingTarget {
    mlt_engine::MltFrameCacheKey key;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
};

// The options a run names its graph by: proxy mode, captions, effects and
// the resolution divisor; audio-only and the short-audio policy stay off.
mlt_engine::compiler::MltCompileOptions frame_run_options(const MltFrameInput& input,
                                                          std::uint8_t resolution_divisor);
// The six option bytes packed little-endian into one word.
std::uint64_t options_word(const mlt_engine::compiler::MltCompileOptions& options);

// "MLT frame request cancelled" when the flag exists and is set.
Result<void> reject_cancelled(const CancelFlag& cancel);

class MltFrameRun {
public:
    // Frames are named by their descriptor, from `builder` (the real one
    // when none is given).
    static Result<MltFrameRun> create(MltFrameInput input, ::tavik::preview::descriptor::DescriptorBuilder builder = {});

    // True once the lane holds the input's graph; false when the lane said
    // the request was superseded before render.
    Result<bool> compile_unless_superseded(platform::AppHandle* app);
    // The same, with superseded turned into an error.
    Result<void> ensure_compiled(platform::AppHandle* app);

    // One frame at a frame index of the sequence, from the cache when it is
    // there under the input's epoch and version.
    Result<MltCachedFrame> render_at_index(platform::AppHandle* app, std::uint32_t index);

    // The warming key of frame `index`, registered as a hot frame.
    Result<WarmingTarget> warming_target(platform::AppHandle* app, std::uint32_t index);
    // Makes sure frame `index` is in the cache, memory and disk.
    Result<mlt_engine::MltFrameCacheKey> warm_at_index(platform::AppHandle* app, std::uint32_t index);
    // Renders frame `index` on the graph playback will use (or the frame
    // graph) and drops it, so the graph's decoders stand there.
    Result<void> park_at_index(platform::AppHandle* app, std::uint32_t index);

    void set_resolution_divisor(std::uint8_t divisor) { resolution_divisor_ = divisor == 0 ? 1 : divisor; }
    mlt_engine::compiler::MltCompileOptions compile_options() const {
        return frame_run_options(input_, resolution_divisor_);
    }
    const MltFrameInput& input() const { return input_; }
    bool compiled() const { return compiled_; }

private:
    MltFrameRun(MltFrameInput input, ::tavik::preview::descriptor::DescriptorBuilder builder,
                mlt_engine::MltRenderIdentityContext identity)
        : input_(std::move(input)), builder_(std::move(builder)), identity_(std::move(identity)) {}

    struct Described;
    Result<Described> describe(std::uint32_t index, const char* descriptor_prefix);

    MltFrameInput input_;
    ::tavik::preview::descriptor::DescriptorBuilder builder_;
    mlt_engine::MltRenderIdentityContext identity_;
    bool compiled_ = false;
    std::uint8_t resolution_divisor_ = 1;
};

}  // namespace tavik::commands::mlt_frame
