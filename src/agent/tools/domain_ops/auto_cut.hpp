#pragma once
// The arguments and answers of `auto_cut_clip`, which cuts the silent
// stretches out of one media clip (or only splits it there) and can mark
// them. The tuning values left out are filled by the runner: -35 dBFS,
// 400 ms of silence at least, 60 ms of sound kept around speech.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "types/clip/media.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::domain_ops::auto_cut {

inline constexpr double kDefaultThresholdDbfs = -35.0;
inline constexpr std::uint32_t kDefaultMinSilenceMs = 400;
inline constexpr std::uint32_t kDefaultPaddingMs = 60;

struct AutoCutArgs {
    std::string clip_id;
    bool remove_silence = true;
    bool create_markers = false;
    std::optional<double> threshold_dbfs;
    std::optional<std::uint32_t> min_silence_ms;
    std::optional<std::uint32_t> padding_ms;
    friend bool operator==(const AutoCutArgs&, const AutoCutArgs&) = default;
};

// A copy of the first media clip with that id (tracks and items in stored
// order), so the caller can let go of the sequence; none for other kinds.
std::optional<types::clip::Clip> find_media_clip(const types::Sequence& sequence, const utils::Uuid& clip_id);

// The cut plan holds timeline positions read before the analysis; it fits
// only the clip (and its linked partner) exactly as they were then.
// AgentToolRejected when either was changed, moved or removed since.
Result<void> unchanged_since_analysis(const types::Sequence& sequence, const types::clip::Clip& clip,
                                      const std::optional<types::clip::Clip>& partner);

// {"cut_count":n,"ok":true,"status":word}
std::string status_json(std::string_view status, std::size_t cut_count);
std::string status_json_applied(std::size_t cut_count);

}  // namespace tavik::commands::agent_tools::domain_ops::auto_cut

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::auto_cut::AutoCutArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::auto_cut::AutoCutArgs, "AutoCutArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::auto_cut::AutoCutArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"remove_silence">(&A::remove_silence).with_default(),
        field<"create_markers">(&A::create_markers).with_default(),
        field<"threshold_dbfs">(&A::threshold_dbfs).with_default().skip_if_absent(),
        field<"min_silence_ms">(&A::min_silence_ms).with_default().skip_if_absent(),
        field<"padding_ms">(&A::padding_ms).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::auto_cut::AutoCutArgs);
