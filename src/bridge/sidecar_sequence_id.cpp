#include "bridge/sidecar_sequence_id.hpp"

#include <algorithm>
#include <vector>

#include "types/project.hpp"

namespace tavik::bridge::sidecar_sequence_id {

void restore_lost_sequence_id(types::ProjectState& project, std::span<const utils::Uuid> known) {
    if (known.empty()) return;
    auto& sequences = project.sequences;
    const auto in_project = [&](const utils::Uuid& id) {
        return std::any_of(sequences.begin(), sequences.end(),
                           [&](const types::Sequence& s) { return s.id == id; });
    };
    const auto lost = std::find_if_not(known.begin(), known.end(), in_project);
    if (lost == known.end()) return;
    if (std::any_of(lost + 1, known.end(), [&](const utils::Uuid& id) { return !in_project(id); })) {
        return;
    }
    const auto is_known = [&](const types::Sequence& s) {
        return std::find(known.begin(), known.end(), s.id) != known.end();
    };
    const auto fresh = std::find_if_not(sequences.begin(), sequences.end(), is_known);
    if (fresh == sequences.end()) return;
    if (std::any_of(fresh + 1, sequences.end(),
                    [&](const types::Sequence& s) { return !is_known(s); })) {
        return;
    }
    if (project.active_sequence_id == fresh->id) project.active_sequence_id = *lost;
    fresh->id = *lost;
}

void restore_promoted_sequence_id(types::ProjectState& project,
                                  std::span<const std::string> sequence_ids) {
    std::vector<utils::Uuid> known;
    known.reserve(sequence_ids.size());
    for (const std::string& text : sequence_ids) {
        if (auto id = utils::Uuid::parse(text)) known.push_back(*id);
    }
    restore_lost_sequence_id(project, known);
}

}  // namespace tavik::bridge::sidecar_sequence_id
