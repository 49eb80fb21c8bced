// Putting a sidecar back onto a project rebuilt from its text.

#include "bridge/sidecar/merge.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "rich_project.hpp"

namespace tavik::bridge::sidecar {
namespace {

using namespace testing;
namespace clip = types::clip;

std::string text_of(const types::ProjectState& p) { return *json::to_text(p); }

TEST(MergeAppMeta, WrittenAndReadSidecarRestoresWhatTheTextLost) {
    const auto original = rich_project();
    AppMeta meta = extract_app_meta(original, ServerLink{"remote"});
    attach_caption_documents_meta(meta, original);
    const auto text = write_app_meta_pretty(meta);
    ASSERT_TRUE(text) << text.error().to_string();
    const auto back = read_app_meta_text(*text);
    ASSERT_TRUE(back) << back.error().to_string();

    auto rebuilt = as_read_from_text(original);
    ASSERT_NE(text_of(rebuilt), text_of(original));
    merge_app_meta(rebuilt, *back);
    EXPECT_EQ(text_of(rebuilt), text_of(original));

    // Without a sidecar nothing comes back: the merge of an empty one keeps
    // the text's values, apart from clip names taken from the file names.
    auto bare = as_read_from_text(original);
    AppMeta empty;
    empty.version = 2;
    merge_app_meta(bare, empty);
    EXPECT_EQ(bare.sequences[0].id, id(kMainAfterText));
    EXPECT_EQ(bare.media_items[0].clip_name, "interview.mov");
    EXPECT_EQ(bare.project_info.name, "Imported Project");
}

types::ProjectState two_sequences() {
    types::ProjectState p;
    p.sequences = {sequence(kMain, "Main"), sequence(kOther, "Other")};
    return p;
}

TEST(MergeAppMeta, ProjectValuesAndMedia) {
    types::ProjectState p = two_sequences();
    p.project_info.name = "Kept";
    p.media_folders = {{id(300), "Read", std::nullopt}};
    p.media_items = {media_item(100, "a.mov"), media_item(101, "b.mov"), media_item(102, "c.mov")};
    p.media_items[0].clip_name = "from text";
    AppMeta m;
    m.name = " \t\u3000";  // blank: the project keeps its name
    m.media_clip_names[id(100).to_string()] = std::nullopt;
    m.media_clip_names[id(101).to_string()] = "B";
    m.media_folder_ids[id(101).to_string()] = id(300);
    m.media_sar[id(102).to_string()] = 2;
    m.scratch_disk_path = "";
    merge_app_meta(p, m);
    EXPECT_EQ(p.project_info.name, "Kept");
    EXPECT_EQ(p.media_folders.size(), 1u);  // an empty list keeps the project's
    EXPECT_FALSE(p.media_items[0].clip_name);
    EXPECT_EQ(p.media_items[1].clip_name, "B");
    EXPECT_EQ(p.media_items[1].folder_id, id(300));
    EXPECT_EQ(p.media_items[2].clip_name, "c.mov");  // no entry: the file name
    EXPECT_EQ(p.media_items[2].media_info.pixel_aspect_ratio, 2);
    EXPECT_EQ(p.project_settings.scratch_disk_path, "");
    EXPECT_EQ(p.project_settings.proxy_profile, types::ProxyProfile::Performance);

    m.name = " Padded ";
    merge_app_meta(p, m);
    EXPECT_EQ(p.project_info.name, " Padded ");
}

TEST(MergeAppMeta, SequenceValuesAreRepairedOrIgnored) {
    struct Case {
        double volume;
        double expected;
    };
    const Case volumes[] = {{5, 1.995}, {-1, 0}, {0.5, 0.5},
                            {std::numeric_limits<double>::quiet_NaN(), 1},
                            {std::numeric_limits<double>::infinity(), 1}};
    for (const Case& c : volumes) {
        auto p = two_sequences();
        AppMeta m;
        m.sequence_master_volume[id(kOther).to_string()] = c.volume;
        merge_app_meta(p, m);
        EXPECT_EQ(p.sequences[1].master_volume, c.expected) << c.volume;
    }
    for (float ratio : {0.0f, -2.0f, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()}) {
        auto p = two_sequences();
        AppMeta m;
        m.sequence_pixel_aspect_ratio[id(kOther).to_string()] = ratio;
        merge_app_meta(p, m);
        EXPECT_EQ(p.sequences[1].pixel_aspect_ratio, 1.0f) << ratio;
    }
}

TEST(MergeAppMeta, MarkersComeBackSorted) {
    auto p = two_sequences();
    AppMeta m;
    m.sequence_markers[id(kOther).to_string()] = {types::Marker{id(3), 9, "c"},
                                                  types::Marker{id(1), -0.0, "a"},
                                                  types::Marker{id(2), 0.0, "b"},
                                                  types::Marker{id(4), 9, "d"}};
    merge_app_meta(p, m);
    std::string names;
    for (const auto& marker : p.sequences[1].markers) names += marker.name;
    EXPECT_EQ(names, "abcd");
}

TEST(MergeAppMeta, ActiveIdNamingNoSequenceFeedsTheFirstSequence) {
    auto p = two_sequences();
    p.active_sequence_id = id(kOther);
    const std::string lost = id(77).to_string();
    AppMeta m;
    m.active_sequence_id = lost;
    m.sequence_master_volume[lost] = 9;
    m.sequence_markers[lost] = {types::Marker{id(5), 1, "x"}};
    const auto doc = types::caption::CaptionDocument::create("Subs");
    m.sequence_captions[lost] = {doc};
    m.sequence_active_caption[lost] = "not an id";
    merge_app_meta(p, m);
    const auto& first = p.sequences[0];
    EXPECT_EQ(first.master_volume, 1.995);
    ASSERT_EQ(first.markers.size(), 1u);
    ASSERT_EQ(first.caption_documents.size(), 1u);
    EXPECT_TRUE(p.sequences[1].markers.empty());
    EXPECT_EQ(p.active_sequence_id, id(kOther));  // names nothing: the project's stays

    // A first sequence that already has a volume, markers and captions keeps them.
    auto q = two_sequences();
    q.sequences[0].master_volume = 0.7;
    q.sequences[0].markers = {types::Marker{id(6), 2, "own"}};
    q.sequences[0].caption_documents = {types::caption::CaptionDocument::create("Own")};
    merge_app_meta(q, m);
    EXPECT_EQ(q.sequences[0].master_volume, 0.7);
    EXPECT_EQ(q.sequences[0].markers[0].name, "own");
    EXPECT_EQ(q.sequences[0].caption_documents[0].name, "Own");
}

TEST(MergeAppMeta, ActiveCaptionEntry) {
    const auto a = types::caption::CaptionDocument::create("A");
    const auto b = types::caption::CaptionDocument::create("B");
    auto p = two_sequences();
    p.sequences[1].caption_documents = {a, b};
    p.sequences[1].active_caption_document_id = a.id;
    AppMeta m;
    m.sequence_active_caption[id(kOther).to_string()] = b.id.to_string();
    m.sequence_captions[id(kOther).to_string()] = {};  // the sequence has documents: ignored
    merge_app_meta(p, m);
    EXPECT_EQ(p.sequences[1].caption_documents.size(), 2u);
    EXPECT_EQ(p.sequences[1].active_caption_document_id, b.id);

    m.sequence_active_caption[id(kOther).to_string()] = std::nullopt;  // null: left as it is
    p.sequences[1].active_caption_document_id = a.id;
    merge_app_meta(p, m);
    EXPECT_EQ(p.sequences[1].active_caption_document_id, a.id);

    // No entry, or one naming no document: made valid.
    p.sequences[1].active_caption_document_id = id(12345);
    m.sequence_active_caption[id(kOther).to_string()] = id(54321).to_string();
    merge_app_meta(p, m);
    EXPECT_EQ(p.sequences[1].active_caption_document_id, a.id);
    p.sequences[0].active_caption_document_id = id(12345);
    merge_app_meta(p, m);
    EXPECT_FALSE(p.sequences[0].active_caption_document_id);  // no documents: none
    p.sequences[1].active_caption_document_id = b.id;
    m.sequence_active_caption.clear();
    merge_app_meta(p, m);
    EXPECT_EQ(p.sequences[1].active_caption_document_id, b.id);  // names one: kept
}

// One media track holding `clips`, in a project of one sequence.
types::ProjectState with_clips(std::vector<clip::ClipItem> clips) {
    types::ProjectState p;
    auto s = sequence(kMain, "Main");
    s.tracks.push_back(track(10));
    s.tracks[0].clips = std::move(clips);
    p.sequences.push_back(s);
    return p;
}

AppMeta stored(const types::ProjectState& p) { return extract_app_meta(p, std::nullopt); }

TEST(MergeClipState, MediaTimingComesBackOnlyWhileTheTextAgrees) {
    auto c = media_clip(20, 100, 0, 3);
    c.speed = types::Static<double>{1.5};
    c.source_in = secs(1, 17);  // off the text's grid
    c.source_out = secs(52, 17);
    c.label_color = "#ff0000";
    c.group_id = id(7);
    const auto original = with_clips({c});
    const AppMeta m = stored(original);
    ASSERT_EQ(m.clip_state.size(), 1u);

    // The text gave the times on its 1/300300 s grid and a shortened length.
    auto rebuilt = original;
    auto& r = record_at<clip::Clip>(rebuilt, 0, 0, 0);
    r.source_in = secs(17665, 300300);
    r.source_out = secs(918565, 300300);
    r.timeline_out = secs(2);
    r.label_color.reset();
    r.group_id.reset();
    merge_app_meta(rebuilt, m);
    EXPECT_EQ(text_of(rebuilt), text_of(original));

    // The speed was changed after the save: the text's timing stays, the rest comes back.
    auto changed = original;
    auto& x = record_at<clip::Clip>(changed, 0, 0, 0);
    x.speed = types::Static<double>{2};
    x.timeline_out = secs(5, 2);
    x.label_color.reset();
    merge_app_meta(changed, m);
    const auto& got = record_at<clip::Clip>(changed, 0, 0, 0);
    EXPECT_EQ(got.timeline_out, secs(5, 2));
    EXPECT_EQ(got.speed, (types::AnimatableValue<double>{types::Static<double>{2}}));
    EXPECT_EQ(got.label_color, "#ff0000");
    EXPECT_EQ(got.group_id, id(7));
}

TEST(MergeClipState, IncomingTransitionOfAClipThatStartsAtThePreviousEnd) {
    auto first = media_clip(20, 100, 0, 4);
    auto second = media_clip(21, 100, 4, 6);
    second.transition_in = transition(600, types::TransitionType::Fade);
    auto gap = media_clip(22, 100, 7, 9);
    gap.transition_in = transition(601, types::TransitionType::Fade);
    const auto original = with_clips({first, second, gap});
    const AppMeta m = stored(original);

    auto rebuilt = original;
    record_at<clip::Clip>(rebuilt, 0, 0, 1).transition_in.reset();
    record_at<clip::Clip>(rebuilt, 0, 0, 2).transition_in.reset();
    merge_app_meta(rebuilt, m);
    EXPECT_FALSE(record_at<clip::Clip>(rebuilt, 0, 0, 1).transition_in);
    EXPECT_EQ(record_at<clip::Clip>(rebuilt, 0, 0, 2).transition_in, gap.transition_in);
}

TEST(MergeClipState, OutgoingTransitionWhollyBackOnlyWhenWrittenAlike) {
    auto c = media_clip(20, 100, 0, 4);
    c.transition_out = transition(600, types::TransitionType::FilmDissolve);
    const auto original = with_clips({c});
    const AppMeta m = stored(original);

    // The text writes a film dissolve as a dissolve and reads it back so.
    auto alike = original;
    record_at<clip::Clip>(alike, 0, 0, 0).transition_out =
        transition(9999, types::TransitionType::Dissolve);
    merge_app_meta(alike, m);
    EXPECT_EQ(record_at<clip::Clip>(alike, 0, 0, 0).transition_out, c.transition_out);

    // Edited in the text since: only the id comes back.
    auto edited = original;
    auto other = transition(9999, types::TransitionType::Dissolve);
    other.duration = secs(1);
    record_at<clip::Clip>(edited, 0, 0, 0).transition_out = other;
    merge_app_meta(edited, m);
    other.id = id(600);
    EXPECT_EQ(record_at<clip::Clip>(edited, 0, 0, 0).transition_out, other);

    // A transition the text dropped is not brought back.
    auto dropped = original;
    record_at<clip::Clip>(dropped, 0, 0, 0).transition_out.reset();
    merge_app_meta(dropped, m);
    EXPECT_FALSE(record_at<clip::Clip>(dropped, 0, 0, 0).transition_out);
}

TEST(MergeClipState, TextCaptionAndKindMismatch) {
    clip::TextClip text;
    text.id = id(24);
    text.font_weight = 400;
    text.stroke = clip::TextStroke{"#fff", 1, clip::StrokePosition::Inner};
    text.strikeout = true;
    text.box_width = 100;
    clip::CaptionClip caption;
    caption.id = id(25);
    caption.style_id = id(26);
    caption.ass_origin.emplace();
    caption.extra_strokes.push_back({"#202020", 4, clip::StrokePosition::Outer});
    caption.motion = clip::TextMotion{clip::TextMotionStep{}, std::nullopt, std::nullopt};
    const auto original = with_clips({text, caption});
    AppMeta m = stored(original);

    auto rebuilt = original;
    auto& t = record_at<clip::TextClip>(rebuilt, 0, 0, 0);
    t.font_weight = 700;  // the text's own weight wins
    t.stroke = clip::TextStroke{"#000", 3, clip::StrokePosition::Outer};  // not centred: kept
    t.strikeout = false;
    t.underline = true;  // either side's flag holds
    t.box_width.reset();
    auto& k = record_at<clip::CaptionClip>(rebuilt, 0, 0, 1);
    k.style_id.reset();
    k.ass_origin.reset();
    // Not written into a caption's text item either.
    k.extra_strokes.clear();
    k.motion.reset();
    merge_app_meta(rebuilt, m);
    const auto& got = record_at<clip::TextClip>(rebuilt, 0, 0, 0);
    EXPECT_EQ(got.font_weight, 700);
    EXPECT_EQ(got.stroke->position, clip::StrokePosition::Outer);
    EXPECT_TRUE(got.strikeout && got.underline);
    EXPECT_EQ(got.box_width, 100);
    EXPECT_EQ(record_at<clip::CaptionClip>(rebuilt, 0, 0, 1), caption);

    // An entry of another kind changes nothing.
    clip::ColorMatteClip matte;
    matte.id = id(24);
    m.clip_state[id(24).to_string()] = matte;
    auto other = original;
    record_at<clip::TextClip>(other, 0, 0, 0).box_width.reset();
    merge_app_meta(other, m);
    EXPECT_FALSE(record_at<clip::TextClip>(other, 0, 0, 0).box_width);
}

TEST(MergeAppMeta, TopLevelSequenceGetsItsIdBackBeforeTheRest) {
    auto original = two_sequences();
    original.sequences[0].markers = {types::Marker{id(5), 1, "m"}};
    original.sequences[0].field_order = types::FieldOrder::LowerFirst;
    original.active_sequence_id = id(kMain);
    const AppMeta m = stored(original);

    auto rebuilt = two_sequences();
    rebuilt.sequences[0].id = id(kMainAfterText);
    rebuilt.sequences[0].name = "Sequence";
    merge_app_meta(rebuilt, m);
    EXPECT_EQ(rebuilt.sequences[0].id, id(kMain));
    EXPECT_EQ(rebuilt.sequences[0].name, "Main");
    EXPECT_EQ(rebuilt.sequences[0].field_order, types::FieldOrder::LowerFirst);
    EXPECT_EQ(rebuilt.sequences[0].markers.size(), 1u);
    EXPECT_EQ(rebuilt.active_sequence_id, id(kMain));
}

}  // namespace
}  // namespace tavik::bridge::sidecar
