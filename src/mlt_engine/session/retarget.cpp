#include "mlt_engine/session/retarget.hpp"

#include <fmt/format.h>
#include <optional>
#include <utility>


#include "preview/scrub_diag.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine::session {

namespace {

constexpr std::string_view kRetargetLogTarget = "tavik_app_lib::mlt_engine::session::retarget";

enum class Applied { transforms, color_filters, timing };

// The first in-place change that applies, none when none does, or the
// error that stopped the attempts.
std::expected<std::optional<Applied>, mlt::MltError> apply_in_place(CachedGraph& cached,
                                                                    const mlt::timeline::TimelineSpec& spec) {
    auto transforms = cached.graph.retarget_transforms(cached.spec, spec);
    if (!transforms) return std::unexpected(std::move(transforms.error()));
    if (*transforms) return Applied::transforms;
    auto colors = cached.graph.retarget_color_filters(cached.spec, spec);
    if (!colors) return std::unexpected(std::move(colors.error()));
    if (*colors) return Applied::color_filters;
    // Moving clips under running program audio would leave the sound on the
    // old positions: that graph is rebuilt instead.
    if (cached.audio) return std::nullopt;
    auto timing = cached.graph.retarget_timeline_positions(cached.spec, spec);
    if (!timing) return std::unexpected(std::move(timing.error()));
    if (*timing) return Applied::timing;
    return std::nullopt;
}

}  // namespace

RetargetOutcome retarget_graph(CachedGraphs& graphs, const utils::Uuid& sequence_id,
                               std::uint64_t revision, const compiler::MltCompileOptions& options,
                               mlt::timeline::TimelineSpec spec) {
    const auto found = graphs.find(sequence_id);
    if (found == graphs.end() || !(found->second.options == options) ||
        found->second.revision >= revision) {
        preview::scrub_diag_line(fmt::format(
            "retarget compile rev={} reason=no_resident_graph_for_options_or_revision", revision));
        return retarget::NotApplicable{std::move(spec)};
    }
    CachedGraph& cached = found->second;
    const auto old_revision = cached.revision;

    if (cached.spec == spec) {
        cached.revision = revision;
        preview::scrub_diag_line(fmt::format("retarget rev={} -> {} unchanged", old_revision, revision));
        return retarget::Retargeted{cached.status(sequence_id, false), false};
    }

    auto applied = apply_in_place(cached, spec);
    const std::string in_place = !applied ? "none" : (*applied ? "true" : "false");
    preview::scrub_diag_line(fmt::format("retarget rev={} -> {} in_place={}", old_revision, revision, in_place));
    if (!applied) return retarget::Failed{std::move(applied.error())};
    if (!*applied) return retarget::NotApplicable{std::move(spec)};

    log::debug(kRetargetLogTarget, "frame session: retargeted video controls in place",
               {{"sequence_id", sequence_id.to_string()}, {"revision", std::to_string(revision)}});
    cached.revision = revision;
    cached.physical_revision = revision;
    cached.spec = std::move(spec);
    const bool new_identity = **applied == Applied::timing;
    if (new_identity) cached.graph_id = utils::Uuid::v4();
    return retarget::Retargeted{cached.status(sequence_id, false), new_identity};
}

}  // namespace tavik::mlt_engine::session
