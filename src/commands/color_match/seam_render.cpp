#include "commands/color_match/seam_render.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "ai_studio/studio_image.hpp"
#include "commands/color_match/frames.hpp"
#include "html_composition/images.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/timeline/video_filter.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::color_match::seam {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;

namespace {

constexpr double kMaxSeamAspectDifference = 0.01;

std::vector<std::uint8_t> seam_frame_rgb(tl::BgraFrame frame) {
    const auto bytes = frame.bytes.bytes();
    return frames::bgra_to_rgb_scaled(bytes.data(), bytes.size(), frame.width, frame.height, frame.stride, 1.0);
}

std::vector<double> identity_curve_table() {
    std::vector<double> table(256);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = double(i) / 255.0;
    return table;
}

}  // namespace

TavikError rejected(std::string_view text) { return TavikError::edit_rejected(std::string(text)); }
TavikError rejected(const mlt::MltError& error) { return rejected(error.message()); }
TavikError rejected(const v2v_mlt::MltV2vPlanError& error) { return rejected(error.to_string()); }

Result<std::vector<std::uint8_t>> reference_rgb(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    auto bytes = utils::read_file_bytes(path, ai_studio::kMaxImageFileBytes);
    if (!bytes) return std::unexpected(bytes.error().to_tavik_error());
    auto decoded = ai_studio::decode_image(ai_studio::byte_span(*bytes), ai_studio::kStudioDecodeLimits);
    if (!decoded) return std::unexpected(rejected(decoded.error()));
    const bool shaped = width > 0 && height > 0 && decoded->width > 0 && decoded->height > 0;
    const double ratio = shaped ? (double(decoded->width) / double(decoded->height)) / (double(width) / double(height))
                                : 0.0;
    if (!(std::abs(ratio - 1.0) <= kMaxSeamAspectDifference)) {
        return std::unexpected(rejected("seam frame aspect ratio differs from generated video"));
    }
    const auto resized = html_composition_frames::resize_rgba(
        {std::move(decoded->rgba), decoded->width, decoded->height}, width, height);
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i + 3 < resized.pixels.size(); i += 4) {
        rgb.insert(rgb.end(), {resized.pixels[i], resized.pixels[i + 1], resized.pixels[i + 2]});
    }
    return rgb;
}

Result<v2v_mlt::MltV2vPlan> with_seam_curves(v2v_mlt::MltV2vPlan plan, const seam_transfer::SeamFit& fit) {
    if (plan.spec.tracks.empty() || plan.spec.tracks[0].clips.empty()) {
        return std::unexpected(rejected("generated video graph has no clip"));
    }
    const auto table = [](const seam_transfer::SeamCurve& curve) { return std::vector<double>(curve.begin(), curve.end()); };
    tl::video_filter::RgbCurves curves{identity_curve_table(), table(fit.red), table(fit.green), table(fit.blue)};
    plan.spec.tracks[0].clips[0].video_filters.emplace_back(std::move(curves));
    return plan;
}

Result<std::optional<seam_transfer::SeamFit>> render_match(const mlt::MltRuntime& runtime,
                                                           const v2v_mlt::MltV2vPlan& plan, const SeamInputs& inputs,
                                                           const fs::path& output) {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> last;
    std::uint32_t first_w = 0, first_h = 0, last_w = 0, last_h = 0;
    {
        // Only the two seam frames are decoded before the decision.
        auto graph = tl::CompiledTimeline::compile(runtime, plan.spec);
        if (!graph) return std::unexpected(rejected(graph.error()));
        const std::uint32_t frames = graph->duration();
        if (frames == 0) return std::unexpected(rejected("empty generated video"));
        auto opening = graph->render_bgra_frame(0);
        if (!opening) return std::unexpected(rejected(opening.error()));
        first_w = opening->width;
        first_h = opening->height;
        first = seam_frame_rgb(std::move(*opening));
        auto closing = graph->render_bgra_frame(frames - 1);
        if (!closing) return std::unexpected(rejected(closing.error()));
        last_w = closing->width;
        last_h = closing->height;
        last = seam_frame_rgb(std::move(*closing));
    }
    auto start = reference_rgb(inputs.start_frame, first_w, first_h);
    if (!start) return std::unexpected(std::move(start.error()));
    auto end = reference_rgb(inputs.end_frame, last_w, last_h);
    if (!end) return std::unexpected(std::move(end.error()));
    const std::vector<seam_transfer::SeamSamplePair> pairs{{std::move(first), std::move(*start)},
                                                           {std::move(last), std::move(*end)}};
    auto fit = seam_transfer::fit_seam(pairs);
    if (!fit) return std::unexpected(rejected(fit.error()));
    if (!*fit) return std::optional<seam_transfer::SeamFit>();
    auto matched = with_seam_curves(plan, **fit);
    if (!matched) return std::unexpected(std::move(matched.error()));
    auto graph = tl::CompiledTimeline::compile(runtime, matched->spec);
    if (!graph) return std::unexpected(rejected(graph.error()));
    auto exported = graph->export_to(output, matched->options);
    if (!exported) return std::unexpected(rejected(exported.error()));
    return std::move(*fit);
}

}  // namespace tavik::commands::color_match::seam
