#pragma once
// The matched render of a generated clip: its first and last frames are
// compared with the seam frames at the clip's full size, and only when the
// fitted curves help is the whole clip rendered again through MLT with
// them applied (the module's RGB curves filter on the clip).
//
//   auto fit = render_match(runtime, plan, {source, first, last}, work / "matched.mp4");
//   // no fit: nothing was written; a fit: the matched clip is at the output
//
// Synchronous and long (two graphs in turn and one export): the command runs
// it on the blocking pool under a render permit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "commands/color_match/seam_transfer.hpp"
#include "generation/v2v_mlt.hpp"
#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::color_match::seam {

// EditRejected carrying the error's display text.
TavikError rejected(std::string_view text);
TavikError rejected(const mlt::MltError& error);
TavikError rejected(const v2v_mlt::MltV2vPlanError& error);

// The working copies, in the order source video, start frame, end frame.
struct SeamInputs {
    std::filesystem::path source;
    std::filesystem::path start_frame;
    std::filesystem::path end_frame;
};

// The picture in the file (format from its content) as RGB of exactly
// width × height, resized with a triangle filter. Io when it cannot be
// read, EditRejected with the decoder's text when it cannot be decoded, and
// EditRejected "seam frame aspect ratio differs from generated video" when
// its shape differs from width × height's by more than 1 %.
Result<std::vector<std::uint8_t>> reference_rgb(const std::filesystem::path& path, std::uint32_t width,
                                                std::uint32_t height);

// The plan with the curves appended to its first clip's video filters
// (master left as the identity). EditRejected "generated video graph has no
// clip" for a plan without one.
Result<v2v_mlt::MltV2vPlan> with_seam_curves(v2v_mlt::MltV2vPlan plan, const seam_transfer::SeamFit& fit);

Result<std::optional<seam_transfer::SeamFit>> render_match(const mlt::MltRuntime& runtime,
                                                           const v2v_mlt::MltV2vPlan& plan, const SeamInputs& inputs,
                                                           const std::filesystem::path& output);

}  // namespace tavik::commands::color_match::seam
