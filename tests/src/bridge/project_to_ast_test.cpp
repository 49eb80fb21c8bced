// Whole projects as one document: which sequence goes where, the project
// block, and printed text that the reader takes back.

#include "bridge/project_to_ast.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "src/bridge/model_fixtures.hpp"
#include "bridge/sequence_rate.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using namespace fixtures;

types::ProjectState three_sequences(std::optional<unsigned> active) {
    types::ProjectState p;
    p.project_settings.default_fps = 25;
    p.project_settings.default_sequence_width = 1280;
    p.project_settings.default_sequence_height = 720;
    p.media_items = {media(1, "a.mov")};
    const auto& m = p.media_items[0];
    p.sequences = {sequence(10, "A", 24, {track(11, "A1", {media_clip(12, m, Time{1, 1}, Time{2, 1})})}),
                   sequence(20, "B", 30, {track(21, "B1", {media_clip(22, m, Time{1, 1}, Time{2, 1})})}),
                   sequence(30, "C", 25, {track(31, "C1", {media_clip(32, m, Time{1, 1}, Time{2, 1})})})};
    if (active) p.active_sequence_id = uid(*active);
    return p;
}

std::vector<std::string> block_names(const ast::TavikFile& file) {
    std::vector<std::string> names;
    for (const auto& s : file.sequences) names.push_back(s.name);
    return names;
}

TEST(ProjectToAst, WhereTheSequencesGo) {
    struct Case {
        const char* name;
        std::optional<unsigned> active;
        bool inline_main, active_first;
        const char* top_track;  // none: no top-level tracks
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {"single file, A active", 10, true, false, "A1", {"B", "C"}},
        {"single file, C active", 30, true, false, "C1", {"A", "B"}},
        {"active names none", 99, true, false, "A1", {"B", "C"}},
        {"no active", std::nullopt, true, false, "A1", {"B", "C"}},
        {"split", 30, false, false, nullptr, {"A", "B", "C"}},
        {"active first", 30, false, true, nullptr, {"C", "A", "B"}},
    };
    for (const auto& c : cases) {
        const auto file = project_to_ast_inner(three_sequences(c.active), c.inline_main, c.active_first);
        ASSERT_TRUE(file) << c.name;
        if (c.top_track) {
            ASSERT_EQ(file->tracks.size(), 1u) << c.name;
            EXPECT_EQ(file->tracks[0].name, c.top_track) << c.name;
        } else {
            EXPECT_TRUE(file->tracks.empty()) << c.name;
        }
        EXPECT_EQ(block_names(*file), c.blocks) << c.name;
        EXPECT_TRUE(file->presets.empty() && file->multicams.empty() && file->includes.empty());
    }
}

TEST(ProjectToAst, EachSequenceAtItsOwnRate) {
    const auto file = project_to_ast_inner(three_sequences(10), true, false);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->project);
    EXPECT_EQ(file->project->fps, 25);
    EXPECT_EQ(file->project->width, 1280u);
    EXPECT_EQ(file->project->height, 720u);
    EXPECT_FALSE(file->project->sample_rate || file->project->loudness || file->project->export_settings);
    ASSERT_EQ(file->assets.size(), 1u);
    EXPECT_EQ(file->assets[0].name, "a");

    const auto timeline_in = [](const ast::TrackBlock& t) {
        return ast::to_text(*std::get<ast::ClipNode>(t.items.at(0).item).timeline_in);
    };
    EXPECT_EQ(timeline_in(file->tracks.at(0)), "24f@24");
    ASSERT_EQ(file->sequences.size(), 2u);
    const ast::SequenceBlock& b = file->sequences[0];
    EXPECT_EQ(b.id, "00000000-0000-4000-8000-000000000020");
    EXPECT_EQ(b.fps, 30);
    EXPECT_EQ(b.width, 1920u);
    EXPECT_EQ(timeline_in(b.tracks.at(0)), "30f@30");
    EXPECT_EQ(timeline_in(file->sequences[1].tracks.at(0)), "25f@25");
    // The rate is put back after the conversion.
    EXPECT_FALSE(sequence_fps());
}

TEST(ProjectToAst, EmptyProjectAndFailures) {
    types::ProjectState empty;
    empty.media_items = {media(1, "a.mov")};
    const auto file = project_to_ast_inner(empty, true, false);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->project);
    EXPECT_EQ(file->assets.size(), 1u);
    EXPECT_TRUE(file->tracks.empty() && file->sequences.empty() && file->captions.empty());

    auto broken = three_sequences(10);
    broken.sequences[1].tracks[0].clips.push_back(media_clip(40, media(9, "gone.mov"), Time{3, 1}, Time{4, 1}));
    const auto failed = with_sequence_fps(12.0, [&] { return project_to_ast_inner(broken, true, false); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Unknown asset reference: 00000000-0000-4000-8000-000000000009");
    EXPECT_EQ(sequence_fps(), std::nullopt);
}

// Captions are the main sequence's, framed at its rate, whatever the flags.
TEST(ProjectToAst, CaptionsOfTheMainSequenceAtItsRate) {
    auto project = three_sequences(20);
    for (auto& seq : project.sequences) {
        auto document = types::caption::CaptionDocument::create(seq.name + " captions");
        types::caption::CaptionCue cue;
        cue.id = uid(60);
        cue.start = Time{1, 1};
        cue.end = Time{2, 1};
        cue.text = "Hello";
        document.files[0].layers[0].cues.push_back(cue);
        seq.caption_documents.push_back(document);
    }
    for (const bool inline_main : {true, false}) {
        const auto file = project_to_ast_inner(project, inline_main, false);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->captions.size(), 1u);
        EXPECT_EQ(file->captions[0].name, "B captions");
        ASSERT_EQ(file->captions[0].entries.size(), 1u);
        EXPECT_EQ(ast::to_text(file->captions[0].entries[0].start), "30f@30");
        EXPECT_FALSE(sequence_fps());
        read_back(taviklang::printer::print(*file));
    }
}

TEST(ProjectToAst, LegacySaveKeepsANestedMainSequenceReferable) {
    auto plain = three_sequences(30);
    // The project block then says what C's own rate and size are.
    plain.project_settings.default_sequence_width = 1920;
    plain.project_settings.default_sequence_height = 1080;
    auto file = project_to_ast_for_legacy_save(plain);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->tracks.size(), 1u);
    EXPECT_EQ(block_names(*file), (std::vector<std::string>{"A", "B"}));

    // A main sequence whose rate or size the project block does not state
    // could not be read back at the top level.
    for (const auto& change : std::vector<std::function<void(types::ProjectState&)>>{
             [](types::ProjectState& p) { p.project_settings.default_fps = 24; },
             [](types::ProjectState& p) { p.project_settings.default_sequence_width = 1280; },
             [](types::ProjectState& p) { p.sequences[2].height = 720; }}) {
        auto other_format = plain;
        change(other_format);
        file = project_to_ast_for_legacy_save(other_format);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->tracks.empty());
        EXPECT_EQ(block_names(*file), (std::vector<std::string>{"C", "A", "B"}));
    }

    auto nesting = three_sequences(30);
    clip::NestedClip nested;
    nested.id = uid(50);
    nested.sequence_ref = uid(30);
    nested.timeline_out = Time{1, 1};
    nested.opacity = types::Static<double>{1};
    nesting.sequences[0].tracks[0].clips.push_back(nested);
    file = project_to_ast_for_legacy_save(nesting);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->tracks.empty());
    EXPECT_EQ(block_names(*file), (std::vector<std::string>{"C", "A", "B"}));

    EXPECT_TRUE(project_to_ast_for_legacy_save(types::ProjectState{}));
}

// A small project of every clip kind, with keyframes on and off the grid,
// printed and read back by the reader.
types::ProjectState generated_project(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    types::ProjectState p;
    p.media_items = {media(1, "Beach Day.mov", 29.97), media(2, "beach day.mp4", 25), media(3, "\xc3\xbc" "ber.wav", 0),
                     media(4, "clip.mov", 24), media(5, "clip_2.mov", 23.976)};
    p.media_items[2].media_info.width = p.media_items[2].media_info.height = 0;
    p.media_items[2].media_info.has_audio = true;
    unsigned next = 100;
    const double rates[] = {24, 25, 29.97, 30000.0 / 1001, 60};
    for (int s = 0; s < 3; ++s) {
        types::Sequence seq = sequence(next++, "Seq " + std::to_string(s), rates[pick(5)]);
        for (int t = 0; t < 3; ++t) {
            types::Track track_model = track(next++, "V" + std::to_string(t + 1));
            Time at{0, 1};
            for (int k = 0; k < 6; ++k) {
                const Time length = Time::from_frames(1 + pick(90), seq.fps);
                const Time end = at + length;
                switch (pick(6)) {
                    case 0: {
                        clip::TextClip c = text_clip(next++, "Text " + std::to_string(k), at, end);
                        if (pick(2)) c.layers.push_back(clip::ShapeLayer{.id = uid(next++), .name = "s"});
                        c.opacity = types::Animated<double>{{{at, 0, types::easing::EaseIn{}},
                                                             {at + Time{1, 7}, 1, types::easing::Hold{}}}};
                        track_model.clips.push_back(c);
                        break;
                    }
                    case 1: {
                        clip::ColorMatteClip m{.id = uid(next++), .timeline_in = at, .timeline_out = end, .color = "#102030"};
                        m.opacity = types::Static<double>{1};
                        track_model.clips.push_back(m);
                        break;
                    }
                    case 2: {
                        clip::AdjustmentLayerClip a{.id = uid(next++), .timeline_in = at, .timeline_out = end};
                        a.opacity = types::Static<double>{0.5};
                        a.color_ops.saturation = types::Static<double>{1.5};
                        track_model.clips.push_back(a);
                        break;
                    }
                    case 3: {
                        clip::NestedClip n{.id = uid(next++), .timeline_in = at, .timeline_out = end,
                                           .sequence_ref = uid(100)};
                        n.opacity = types::Static<double>{1};
                        track_model.clips.push_back(n);
                        break;
                    }
                    default: {
                        const auto& source = p.media_items[static_cast<std::size_t>(pick(5))];
                        clip::Clip c = media_clip(next++, source, at, end);
                        c.spatial.position = types::Animated<types::Position>{
                            {{at, {types::DimensionValue::percent(10), types::DimensionValue::px(5)}, {}},
                             {end + Time{1, 1001}, {types::DimensionValue::percent(90), types::DimensionValue::px(5)},
                              types::easing::BezierCurve{0.1, 0.2, 0.3, 0.4}}}};
                        c.color_ops.exposure = types::Static<double>{0.25};
                        types::Mask mask;
                        mask.shape = types::mask_shape::Ellipse{0.5, 0.5, 0.25, 0.25};
                        mask.params.opacity = 1;
                        c.masks.push_back(mask);
                        types::VideoEffect blur;
                        blur.params = types::effect_kind::GaussianBlur{};
                        c.effects.push_back(blur);
                        if (pick(2)) c.transition_in = types::Transition{uid(next++), types::TransitionType::Wipe, length};
                        track_model.clips.push_back(c);
                    }
                }
                at = pick(3) ? end : end + Time{1, 3};
            }
            seq.tracks.push_back(track_model);
        }
        p.sequences.push_back(seq);
    }
    p.active_sequence_id = p.sequences[1].id;
    return p;
}

TEST(ProjectToAst, GeneratedProjectsPrintAndReadBack) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const types::ProjectState project = generated_project(seed);
        for (const bool inline_main : {true, false}) {
            const auto file = project_to_ast_inner(project, inline_main, false);
            ASSERT_TRUE(file) << file.error().display();
            const std::string text = taviklang::printer::print(*file);
            const ast::TavikFile back = read_back(text);
            EXPECT_EQ(back.assets, file->assets) << "seed " << seed;
            EXPECT_EQ(back.tracks, file->tracks) << "seed " << seed;
            ASSERT_EQ(back.sequences.size(), file->sequences.size());
            for (std::size_t i = 0; i < back.sequences.size(); ++i) {
                EXPECT_EQ(back.sequences[i].tracks, file->sequences[i].tracks) << "seed " << seed;
                EXPECT_EQ(back.sequences[i].id, file->sequences[i].id);
            }
            // Printing what was read gives the same text again.
            EXPECT_EQ(taviklang::printer::print(back), text) << "seed " << seed;
        }
    }
}

}  // namespace
}  // namespace tavik::bridge
