#include "agent/tools/domain_ops/auto_cut.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "agent/tools/focus.hpp"

namespace tavik::commands::agent_tools::domain_ops::auto_cut {

std::optional<types::clip::Clip> find_media_clip(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    const types::clip::Clip* clip = focus::find_media_clip(sequence, clip_id);
    if (clip == nullptr) return std::nullopt;
    return *clip;
}

Result<void> unchanged_since_analysis(const types::Sequence& sequence, const types::clip::Clip& clip,
                                      const std::optional<types::clip::Clip>& partner) {
    const auto same = [&sequence](const types::clip::Clip& was) {
        auto now = find_media_clip(sequence, was.id);
        return now && *now == was;
    };
    if (same(clip) && (!partner || same(*partner))) return {};
    return std::unexpected(TavikError{error_kind::AgentToolRejected{
        "clip " + clip.id.to_string() +
        " changed while its sound was analysed; nothing was cut \u2014 call auto_cut_clip again"}});
}

std::string status_json(std::string_view status, std::size_t cut_count) {
    return fmt::format(R"({{"cut_count":{},"ok":true,"status":"{}"}})", cut_count, status);
}

std::string status_json_applied(std::size_t cut_count) { return status_json("applied", cut_count); }

}  // namespace tavik::commands::agent_tools::domain_ops::auto_cut

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::auto_cut::AutoCutArgs);
