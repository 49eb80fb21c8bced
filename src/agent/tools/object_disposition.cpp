#include "agent/tools/object_disposition.hpp"

namespace tavik::commands::agent_tools::disposition {

namespace {

void add_caption_document_ids(ObjectIds& ids, const types::caption::CaptionDocument& document) {
    ids.insert(document.id);
    for (const auto& style : document.styles) ids.insert(style.id);
    for (const auto& file : document.files) {
        ids.insert(file.id);
        if (file.styles) {
            for (const auto& style : *file.styles) ids.insert(style.id);
        }
        for (const auto& layer : file.layers) {
            ids.insert(layer.id);
            for (const auto& cue : layer.cues) ids.insert(cue.id);
        }
    }
}

void add_sequence_ids(ObjectIds& ids, const types::Sequence& sequence) {
    ids.insert(sequence.id);
    for (const auto& marker : sequence.markers) ids.insert(marker.id);
    for (const auto& track : sequence.tracks) {
        ids.insert(track.id);
        for (const auto& clip : track.clips) ids.insert(clip.id());
    }
    for (const auto& document : sequence.caption_documents) add_caption_document_ids(ids, document);
}

}  // namespace

ObjectIds sequence_object_ids(const types::Sequence& sequence) {
    ObjectIds ids;
    add_sequence_ids(ids, sequence);
    return ids;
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
