#include "agent/tools/domain_ops/caption_edit.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::caption_edit::SetCaptionTimingArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::caption_edit::RemoveCaptionsArgs);

namespace tavik::commands::agent_tools::domain_ops::caption_edit {

namespace {

using caption_target::reject;
using caption_target::ResolvedCue;

const types::caption::CaptionCue* retimed_cue(const types::Sequence& sequence, const utils::Uuid& cue_id) {
    for (const auto& document : sequence.caption_documents) {
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) {
                for (const auto& cue : layer.cues) {
                    if (cue.id == cue_id) return &cue;
                }
            }
        }
    }
    return nullptr;
}

// The cue's place over the whole sequence's listing.
std::size_t listing_place(const types::Sequence& sequence, const ResolvedCue& wanted) {
    std::size_t place = 0;
    for (const auto& document : sequence.caption_documents) {
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) {
                for (const auto& cue : layer.cues) {
                    if (document.id == wanted.document_id && cue.id == wanted.cue_id) return place;
                    ++place;
                }
            }
        }
    }
    return std::numeric_limits<std::size_t>::max();
}

}  // namespace

Result<std::vector<std::string>> timing_ids(const SetCaptionTimingArgs& args) {
    std::vector<std::string> ids = caption_target::merge_cue_ids(args.cue_id, args.cue_ids);
    if (ids.empty()) {
        return std::unexpected(reject("give cue_id, or a non-empty cue_ids array (use list_captions for cue ids)"));
    }
    if (args.start_sec || args.end_sec) {
        if (args.delta_sec) {
            return std::unexpected(reject(
                "delta_sec shifts a cue; start_sec/end_sec set it absolutely \u2014 send one or the other"));
        }
        if (ids.size() != 1) {
            return std::unexpected(reject(fmt::format(
                "start_sec/end_sec target exactly one cue, got {}; use delta_sec to shift several", ids.size())));
        }
        return ids;
    }
    if (!args.delta_sec) {
        return std::unexpected(
            reject("nothing to change: send start_sec and/or end_sec (absolute), or delta_sec (shift)"));
    }
    return ids;
}

Result<std::vector<Retime>> plan_retimes(const types::Sequence& sequence, const std::vector<ResolvedCue>& cues,
                                         const SetCaptionTimingArgs& args) {
    std::vector<Retime> out;
    for (const ResolvedCue& resolved : cues) {
        const types::caption::CaptionCue* cue = retimed_cue(sequence, resolved.cue_id);
        if (cue == nullptr) continue;  // resolved in this same state: cannot happen
        const double start = cue->start.to_seconds();
        const double end = cue->end.to_seconds();
        Retime retime{resolved.document_id, resolved.cue_id, start, end};
        if (args.delta_sec) {
            retime.start_sec = start + *args.delta_sec;
            retime.end_sec = end + *args.delta_sec;
        } else {
            retime.start_sec = args.start_sec.value_or(start);
            retime.end_sec = args.end_sec.value_or(end);
        }
        out.push_back(retime);
    }
    for (const Retime& retime : out) {
        const std::string id = retime.cue_id.to_string();
        if (retime.start_sec < 0) {
            return std::unexpected(
                reject(fmt::format("cue {} would start at {:.3f}s; start must be >= 0", id, retime.start_sec)));
        }
        if (!(retime.end_sec > retime.start_sec)) {
            return std::unexpected(reject(fmt::format("cue {}: end_sec ({:.3f}) must be greater than start_sec ({:.3f})",
                                                      id, retime.end_sec, retime.start_sec)));
        }
    }
    return out;
}

std::vector<ResolvedCue> removal_order(const types::Sequence& sequence, std::vector<ResolvedCue> cues) {
    std::vector<std::pair<std::size_t, ResolvedCue>> placed;
    placed.reserve(cues.size());
    for (ResolvedCue& cue : cues) placed.emplace_back(listing_place(sequence, cue), std::move(cue));
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& left, const auto& right) { return left.first > right.first; });
    std::vector<ResolvedCue> out;
    out.reserve(placed.size());
    for (auto& [place, cue] : placed) out.push_back(std::move(cue));
    return out;
}

}  // namespace tavik::commands::agent_tools::domain_ops::caption_edit
