#pragma once
// The arguments of the caption retiming and removal tools. Both readers
// skip keys they do not know; cue ids travel as UUID texts and are merged
// and resolved with caption_target.

#include <optional>
#include <string>
#include <vector>

#include "agent/tools/domain_ops/caption_target.hpp"
#include "base/error.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::domain_ops::caption_edit {

// `set_caption_timing`: one cue or several; absolute start and end for one
// cue, or a shift for every cue named.
struct SetCaptionTimingArgs {
    std::optional<std::string> cue_id;
    std::optional<std::vector<std::string>> cue_ids;
    std::optional<double> start_sec;
    std::optional<double> end_sec;
    std::optional<double> delta_sec;
    friend bool operator==(const SetCaptionTimingArgs&, const SetCaptionTimingArgs&) = default;
};

// `remove_captions`.
struct RemoveCaptionsArgs {
    std::vector<std::string> cue_ids;
    friend bool operator==(const RemoveCaptionsArgs&, const RemoveCaptionsArgs&) = default;
};

// One cue to move: the document holding it and its new times in seconds.
struct Retime {
    utils::Uuid document_id;
    utils::Uuid cue_id;
    double start_sec = 0;
    double end_sec = 0;
    friend bool operator==(const Retime&, const Retime&) = default;
};

// The ids `set_caption_timing` acts on, refused before anything is looked
// up: none given, absolute and shift mixed, absolute times for other than
// one cue, or nothing to change.
Result<std::vector<std::string>> timing_ids(const SetCaptionTimingArgs& args);

// One Retime per resolved cue: a shift by `delta_sec`, else the given
// absolute ends with the cue's own for the missing one. Refuses a new start
// below zero or an end not after its start, naming the first such cue.
Result<std::vector<Retime>> plan_retimes(const types::Sequence& sequence,
                                         const std::vector<caption_target::ResolvedCue>& cues,
                                         const SetCaptionTimingArgs& args);

// The cues in the order they are removed: by their place in the listing
// (documents, files, layers, cues), last first; equal places keep their
// order.
std::vector<caption_target::ResolvedCue> removal_order(const types::Sequence& sequence,
                                                       std::vector<caption_target::ResolvedCue> cues);

}  // namespace tavik::commands::agent_tools::domain_ops::caption_edit

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::caption_edit::SetCaptionTimingArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::caption_edit::SetCaptionTimingArgs,
                          "SetCaptionTimingArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::caption_edit::SetCaptionTimingArgs;
    static constexpr auto fields = std::tuple{
        field<"cue_id">(&A::cue_id).with_default().skip_if_absent(),
        field<"cue_ids">(&A::cue_ids).with_default().skip_if_absent(),
        field<"start_sec">(&A::start_sec).with_default().skip_if_absent(),
        field<"end_sec">(&A::end_sec).with_default().skip_if_absent(),
        field<"delta_sec">(&A::delta_sec).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::caption_edit::RemoveCaptionsArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::caption_edit::RemoveCaptionsArgs,
                          "RemoveCaptionsArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::caption_edit::RemoveCaptionsArgs;
    static constexpr auto fields = std::tuple{field<"cue_ids">(&A::cue_ids)};
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::caption_edit::SetCaptionTimingArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::caption_edit::RemoveCaptionsArgs);
