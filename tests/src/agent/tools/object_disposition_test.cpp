// Object ids of a project and its sequences, and the test of whether a
// change removes any of them.

#include "agent/tools/object_disposition.hpp"

#include <gtest/gtest.h>

#include "src/state/editor/edit_fixture.hpp"
#include "types/caption/document.hpp"

namespace tavik::commands::agent_tools::disposition {
namespace {

using state::editor::clip_fixture::uid;

types::ProjectState sample_project() {
    namespace fx = state::editor::clip_fixture;
    types::Sequence s = fx::sequence({fx::track(1, types::TrackType::Video,
                                                {fx::media(10, 1, fx::sec(0), fx::sec(4)),
                                                 fx::text(11, 1, fx::sec(4), fx::sec(6))}),
                                      fx::track(2, types::TrackType::Audio)});
    types::Marker marker;
    marker.id = uid(20);
    s.markers.push_back(marker);
    auto document = types::caption::CaptionDocument::create("Captions");
    auto& layer = document.files.at(0).layers.at(0);
    layer.cues.push_back(types::caption::CaptionCue::create(fx::sec(0), fx::sec(1), "one"));
    layer.cues.push_back(types::caption::CaptionCue::create(fx::sec(1), fx::sec(2), "two"));
    document.files.at(0).styles = std::vector<types::caption::CaptionStyle>{document.styles.at(0)};
    document.files.at(0).styles->at(0).id = uid(30);
    s.caption_documents.push_back(std::move(document));

    types::ProjectState project;
    project.sequences.push_back(std::move(s));
    types::MediaFolder folder;
    folder.id = uid(40);
    project.media_folders = {folder, types::MediaFolder{uid(41), "B", std::nullopt}};
    types::MediaItem item;
    item.id = uid(900);
    item.folder_id = uid(40);
    project.media_items.push_back(item);
    return project;
}

TEST(ObjectDisposition, CollectsEveryObjectOfASequence) {
    const types::ProjectState project = sample_project();
    const types::Sequence& s = project.sequences.at(0);
    const ObjectIds ids = sequence_object_ids(s);
    const auto& document = s.caption_documents.at(0);
    const auto& file = document.files.at(0);
    for (const utils::Uuid& expected :
         {s.id, uid(20), uid(1), uid(2), uid(10), uid(11), document.id, document.styles.at(0).id, file.id, uid(30),
          file.layers.at(0).id, file.layers.at(0).cues.at(0).id, file.layers.at(0).cues.at(1).id}) {
        EXPECT_TRUE(ids.contains(expected)) << expected.to_string();
    }
    EXPECT_EQ(ids.size(), 13U);
    const ObjectIds all = project_object_ids(project);
    EXPECT_EQ(all.size(), 16U);
    EXPECT_TRUE(all.contains(uid(900)) && all.contains(uid(40)) && all.contains(uid(41)));
}

TEST(ObjectDisposition, OnlyMissingIdsCountAsRemovals) {
    const types::ProjectState before = sample_project();
    struct Case {
        const char* name;
        void (*change)(types::ProjectState&);
        bool removes;
    };
    const Case cases[] = {
        {"nothing", [](types::ProjectState&) {}, false},
        {"recolour and move a clip",
         [](types::ProjectState& p) {
             auto* clip = p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
             clip->label_color = "#ff0000";
             clip->timeline_in = state::editor::clip_fixture::sec(10);
             clip->timeline_out = state::editor::clip_fixture::sec(14);
         },
         false},
        {"media item into another folder", [](types::ProjectState& p) { p.media_items[0].folder_id = uid(41); },
         false},
        {"add a marker",
         [](types::ProjectState& p) {
             types::Marker m;
             m.id = uid(21);
             p.sequences[0].markers.push_back(m);
         },
         false},
        {"delete one caption cue",
         [](types::ProjectState& p) { p.sequences[0].caption_documents[0].files[0].layers[0].cues.pop_back(); },
         true},
        {"replace a clip by a new one",
         [](types::ProjectState& p) {
             p.sequences[0].tracks[0].clips[1].get_if<types::clip::TextClip>()->id = uid(12);
         },
         true},
        {"delete a folder", [](types::ProjectState& p) { p.media_folders.pop_back(); }, true},
        {"delete a file's own style",
         [](types::ProjectState& p) { p.sequences[0].caption_documents[0].files[0].styles->clear(); }, true},
        {"delete the sequence", [](types::ProjectState& p) { p.sequences.clear(); }, true},
    };
    for (const Case& c : cases) {
        types::ProjectState after = before;
        c.change(after);
        EXPECT_EQ(project_disposition(before, after), c.removes) << c.name;
    }
    EXPECT_FALSE(project_disposition(types::ProjectState{}, before));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::disposition
