#include "agent/tools/object_disposition.hpp"

namespace tavik::commands::agent_tools::disposition {

namespace {

template <class Visit>
void visit_caption_document_ids(const types::caption::CaptionDocument& document, const Visit& visit) {
    visit(document.id);
    for (const auto& style : document.styles) visit(style.id);
    for (const auto& file : document.files) {
        visit(file.id);
        if (file.styles) {
            for (const auto& style : *file.styles) visit(style.id);
        }
        for (const auto& layer : file.layers) {
            visit(layer.id);
            for (const auto& cue : layer.cues) visit(cue.id);
        }
    }
}

template <class Visit>
void visit_sequence_ids(const types::Sequence& sequence, const Visit& visit) {
    visit(sequence.id);
    for (const auto& marker : sequence.markers) visit(marker.id);
    for (const auto& track : sequence.tracks) {
        visit(track.id);
        for (const auto& clip : track.clips) visit(clip.id());
    }
    for (const auto& document : sequence.caption_documents) visit_caption_document_ids(document, visit);
}

void add_sequence_ids(ObjectIds& ids, const types::Sequence& sequence) {
    visit_sequence_ids(sequence, [&ids](const utils::Uuid& id) { ids.insert(id); });
}

}  // namespace

ObjectIds sequence_object_ids(const types::Sequence& sequence) {
    ObjectIds ids;
    add_sequence_ids(ids, sequence);
    return ids;
}

void each_sequence_object_id(const types::Sequence& sequence, const std::function<void(const utils::Uuid&)>& visit) {
    visit_sequence_ids(sequence, visit);
}

ObjectIds project_object_ids(const types::ProjectState& state) {
    ObjectIds ids;
    for (const auto& item : state.media_items) ids.insert(item.id);
    for (const auto& folder : state.media_folders) ids.insert(folder.id);
    for (const auto& sequence : state.sequences) add_sequence_ids(ids, sequence);
    return ids;
}

bool project_disposition(const types::ProjectState& before, const types::ProjectState& after) {
    const ObjectIds was = project_object_ids(before);
    const ObjectIds now = project_object_ids(after);
    if (now.size() < was.size()) return true;
    for (const auto& id : was) {
        if (!now.contains(id)) return true;
    }
    return false;
}

}  // namespace tavik::commands::agent_tools::disposition
