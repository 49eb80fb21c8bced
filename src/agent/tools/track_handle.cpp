#include "agent/tools/track_handle.hpp"

#include <vector>

#include "utils/text.hpp"

namespace tavik::commands::agent_tools::track_handle {

namespace {

TavikError rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

}  // namespace

std::string lanes(const types::Sequence& sequence) {
    if (sequence.tracks.empty()) return "none";
    std::string out;
    for (const auto& track : sequence.tracks) {
        if (!out.empty()) out += ", ";
        out += track.name + " (" + track.id.to_string() + ")";
    }
    return out;
}

Result<utils::Uuid> resolve_track_handle(const types::Sequence& sequence, std::string_view handle) {
    const std::string_view trimmed = utils::trim_unicode_space(handle);
    if (auto id = utils::Uuid::parse(trimmed)) return *id;

    const std::string wanted = utils::ascii_lower(trimmed);
    std::vector<const types::Track*> named;
    for (const auto& track : sequence.tracks) {
        if (utils::ascii_lower(utils::trim_unicode_space(track.name)) == wanted) named.push_back(&track);
    }
    if (named.size() == 1) return named.front()->id;
    if (named.size() > 1) {
        std::string ids;
        for (const auto* track : named) {
            if (!ids.empty()) ids += ", ";
            ids += track->id.to_string();
        }
        return std::unexpected(rejected("track name " + std::string(trimmed) + " is shared by " +
                                        std::to_string(named.size()) + " tracks; pass one of their ids: " + ids));
    }
    return std::unexpected(rejected("invalid track_id: " + std::string(trimmed) +
                                    " \u2014 the active sequence's tracks are " + lanes(sequence)));
}

}  // namespace tavik::commands::agent_tools::track_handle
