// `anchor_graphic_beat` and `get_graphic_placements` through the dispatcher
// on the fixture project: the graphic's clips over a video clip at speed 2
// and a caption cue.

#include "graphics/track/graphic_beat.hpp"

#include <gtest/gtest.h>

#include "src/graphics/track/graphic_edit_fixture.hpp"

namespace tavik::graphic_edit {
namespace {

using namespace testing;

class AnchorGraphicBeat : public GraphicEditFixture {
protected:
    // The video under the graphic plays source 10.. at speed 2 from 0 s; a
    // cue "Hello big world" is spoken from 1 to 2.5 s.
    void install_timeline(bool two_clips) {
        install(two_clips);
        types::ProjectState p = project();
        auto* video = p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
        video->speed = types::Static<double>{2.0};
        types::caption::CaptionCue cue;
        cue.id = kCue;
        cue.start = secs(1);
        cue.end = types::Time::from_rational(5, 2);
        cue.text = "  Hello big world";
        types::caption::CaptionLayer layer;
        layer.cues.push_back(cue);
        types::caption::CaptionFile file;
        file.layers.push_back(layer);
        types::caption::CaptionDocument document;
        document.files.push_back(file);
        p.sequences[0].caption_documents.push_back(document);
        set_project(std::move(p));
    }
    json anchor(const utils::Uuid& clip_id, json target, double at) {
        json body = {{"mediaId", kGraphic.to_string()}, {"clipId", clip_id.to_string()}, {"beat", "intro"}, {"atSecs", at}};
        if (!target.is_discarded()) body["target"] = std::move(target);
        return body;
    }
    std::optional<std::string> anchor_in(const fs::path& path) {
        auto structure = graphic_document::structure(read(path));
        if (!structure || structure->beats.empty()) return "no beats";
        return structure->beats[0].anchor;
    }
    const utils::Uuid kCue = id(40);
};

TEST_F(AnchorGraphicBeat, AnchorsToTheClipUnderTheGraphic) {
    install_timeline(false);
    const json result = ok("anchor_graphic_beat", anchor(kClipA, "clip", 0.25));
    EXPECT_EQ(result["forked"], false);
    EXPECT_EQ(result["structure"]["beats"][0]["anchor"], "clip:" + kVideoClip.to_string() + "@10.500");
    EXPECT_EQ(anchor_in(graphic_path_), "clip:" + kVideoClip.to_string() + "@10.500");
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Anchor Graphic Beat"});
    // The same moment again changes nothing.
    ok("anchor_graphic_beat", anchor(kClipA, "clip", 0.25));
    EXPECT_EQ(undo_labels().size(), 1u);

    // Where it plays now, in the graphic's own time (0.25 s on the timeline).
    const json placements = ok("get_graphic_placements", {{"sequenceId", kSequence.to_string()}});
    EXPECT_EQ(placements.dump(), R"({")" + kClipA.to_string() + R"(":{"beats":{"intro":0.25}}})");

    // Removing the anchor reads neither the playhead nor the sequence.
    ok("anchor_graphic_beat", anchor(kClipA, nullptr, 1e9));
    EXPECT_EQ(anchor_in(graphic_path_), std::nullopt);
    EXPECT_EQ(ok("get_graphic_placements", {{"sequenceId", kSequence.to_string()}}), json::object());
}

TEST_F(AnchorGraphicBeat, AnchorsToASpokenWordAndForksASharedGraphic) {
    install_timeline(true);
    // Clip B starts at 5 s; the cue is under clip A's time, which is what
    // the sequence holds at 2 s whichever graphic clip asks.
    const json result = ok("anchor_graphic_beat", anchor(kClipB, json::object({{"word", nullptr}}), 2.0));
    EXPECT_EQ(result["forked"], true);
    EXPECT_EQ(anchor_in(dir_ / "graphics" / "Title 2.html"), "word:" + kCue.to_string() + "#1");
    EXPECT_EQ(anchor_in(graphic_path_), std::nullopt);
}

TEST_F(AnchorGraphicBeat, Refusals) {
    install_timeline(false);
    const std::vector<std::pair<json, std::string>> cases = {
        {anchor(id(98), "clip", 1), "EditRejected: no clip " + id(98).to_string() + " on a timeline"},
        {anchor(kClipA, "word", 0.5), "EditRejected: no caption is spoken at the playhead"},  // no cue yet
        {anchor(kClipA, "word", 1.1), "EditRejected: no caption is spoken at the playhead"},  // before the first word
        {anchor(kClipA, "clip", 25), "EditRejected: no clip plays under the graphic at the playhead"},
        // Removing still checks that the clip shows the graphic.
        {anchor(kVideoClip, nullptr, 0),
         "EditRejected: clip " + kVideoClip.to_string() + " does not show graphic " + kGraphic.to_string()},
    };
    for (const auto& [body, message] : cases) EXPECT_EQ(refused("anchor_graphic_beat", body), message) << body.dump();
    const std::string other = call("anchor_graphic_beat", anchor(kClipA, "frame", 1));
    EXPECT_TRUE(other.starts_with("error:")) << other;
    EXPECT_NE(other.find("unknown variant"), std::string::npos) << other;
    EXPECT_EQ(read(graphic_path_), kText);
    EXPECT_TRUE(undo_labels().empty());

    EXPECT_EQ(refused("get_graphic_placements", {{"sequenceId", id(97).to_string()}}),
              "EditRejected: no sequence " + id(97).to_string());
}

}  // namespace
}  // namespace tavik::graphic_edit
