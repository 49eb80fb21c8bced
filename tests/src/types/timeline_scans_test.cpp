// The three scans: frame numbers against Python's integer arithmetic, the
// earliest caption frame over clips and cues, media uses across sequences,
// and the studio media keys over a stand-in catalogue.

#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "src/types/clip/timeline_fixture.hpp"
#include "support/shell_command.hpp"
#include "types/timeline_scans.hpp"

namespace tavik::types {
namespace {

using clip::testing::Gen;

TEST(TimelineScans, FramesRoundHalvesUpward) {
    struct Row {
        Time t;
        std::uint32_t num, den;
        std::optional<std::int64_t> frame;
    };
    const Row rows[] = {
        {{1, 30}, 25, 1, 1},    // 0.833 rounds up
        {{1, 20}, 25, 1, 1},    // 1.25 rounds down
        {{1, 50}, 25, 1, 1},    // exactly half: the later frame
        {{-1, 50}, 25, 1, 0},   // -0.5: halves upward, also below zero
        {{-3, 50}, 25, 1, -1},  // -1.5
        {{1001, 30000}, 30000, 1001, 1},
        {{5, 1}, 0, 1, 0},
        {{1, 2}, 25, 0, std::nullopt},
        {{1, 0}, 25, 1, std::nullopt},
        {{INT64_MAX, 1}, 4294967295u, 1, std::nullopt},  // beyond 64 bits: skipped
        {{INT64_MIN, 1}, 1, 1, INT64_MIN},
        {{INT64_MIN, 1}, 2, 1, std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(frame_of(r.t, r.num, r.den), r.frame) << r.t << " at " << r.num << "/" << r.den;
    }
}

TEST(TimelineScans, FramesMatchPythonIntegerArithmetic) {
    std::mt19937_64 rng(4117);
    std::ostringstream args;
    std::vector<std::optional<std::int64_t>> got;
    for (int i = 0; i < 300; ++i) {
        const auto num = static_cast<std::int64_t>(rng()) >> (rng() % 64);
        const auto den = static_cast<std::uint32_t>(rng() >> (32 + rng() % 32)) | 1u;
        const auto fps_num = static_cast<std::uint32_t>(rng() >> (32 + rng() % 32));
        const auto fps_den = static_cast<std::uint32_t>(rng() >> (32 + rng() % 32)) | 1u;
        got.push_back(frame_of(Time{num, den}, fps_num, fps_den));
        args << ' ' << num << ' ' << den << ' ' << fps_num << ' ' << fps_den;
    }
    const char* script =
        "import sys\n"
        "v = list(map(int, sys.argv[1:]))\n"
        "for i in range(0, len(v), 4):\n"
        "    n, d, fn, fd = v[i:i + 4]\n"
        "    q = (n * fn + d * fd // 2) // (d * fd)\n"
        "    print(q if -2**63 <= q < 2**63 else 'none')\n";
    const auto out = test::shell_output("python3 -c " + test::shell_quote(script) + args.str());
    ASSERT_TRUE(out) << "python3 did not run";
    std::istringstream lines(*out);
    std::size_t skipped = 0;
    for (const auto& g : got) {
        std::string want;
        ASSERT_TRUE(lines >> want);
        EXPECT_EQ(g ? std::to_string(*g) : "none", want);
        skipped += g ? 0 : 1;
    }
    EXPECT_GT(skipped, 0u) << "the generator must reach frames beyond 64 bits";
}

clip::ClipItem caption_at(Time in, Time out) {
    Gen g(static_cast<unsigned>(in.num * 7 + out.num));
    clip::CaptionClip c = clip::testing::make_caption(g);
    c.timeline_in = in;
    c.timeline_out = out;
    return c;
}

Track track_of(TrackType type, bool visible, std::vector<clip::ClipItem> clips) {
    Track t;
    t.id = utils::Uuid::v4();
    t.track_type = type;
    t.is_visible = visible;
    t.clips = std::move(clips);
    return t;
}

caption::CaptionCue cue(Time start, Time end, std::string text, bool dialogue = true) {
    caption::CaptionCue c;
    c.start = start;
    c.end = end;
    c.text = std::move(text);
    c.is_dialogue = dialogue;
    return c;
}

// A sequence whose active document's active file is the second of two.
Sequence with_cues(std::vector<caption::CaptionLayer> active_layers,
                   std::vector<caption::CaptionLayer> other_layers) {
    Sequence s;
    caption::CaptionDocument doc;
    doc.id = utils::Uuid::v4();
    caption::CaptionFile other;
    other.id = utils::Uuid::v4();
    other.layers = std::move(other_layers);
    caption::CaptionFile active;
    active.id = utils::Uuid::v4();
    active.layers = std::move(active_layers);
    doc.files = {other, active};
    doc.active_file_id = active.id;
    s.caption_documents = {caption::CaptionDocument{}, doc};
    s.caption_documents[0].id = utils::Uuid::v4();
    s.active_caption_document_id = doc.id;
    return s;
}

caption::CaptionLayer layer(bool visible, std::vector<caption::CaptionCue> cues) {
    caption::CaptionLayer l;
    l.visible = visible;
    l.cues = std::move(cues);
    return l;
}

TEST(TimelineScans, EarliestCaptionFrameOfClips) {
    Gen g(1);
    Sequence s;
    EXPECT_EQ(earliest_caption_frame(s, 25, 1), std::nullopt);
    s.tracks = {
        track_of(TrackType::Video, false, {caption_at({0, 1}, {5, 1})}),  // hidden
        track_of(TrackType::Audio, true, {caption_at({0, 1}, {5, 1})}),   // audio
        track_of(TrackType::Caption, true, {caption_at({1, 30}, {1, 20})}),  // frames 1..1
        track_of(TrackType::Subtitle, true, {caption_at({3, 1}, {4, 1})}),
        track_of(TrackType::Video, true, {clip::testing::make_item(g, clip::ClipKind::ColorMatte)}),
    };
    s.tracks[4].clips[0].set_timeline_in({0, 1});
    s.tracks[4].clips[0].set_timeline_out({9, 1});
    EXPECT_EQ(earliest_caption_frame(s, 25, 1), 75);
    s.tracks[3].clips.push_back(caption_at({2, 1}, {5, 2}));
    EXPECT_EQ(earliest_caption_frame(s, 25, 1), 50);
    s.tracks[3].clips.push_back(caption_at({1, 1}, {0, 0}));  // an end without a frame
    EXPECT_EQ(earliest_caption_frame(s, 25, 1), 50);
}

TEST(TimelineScans, EarliestCaptionFrameOfCues) {
    Sequence s = with_cues(
        {
            layer(true, {cue({4, 1}, {5, 1}, "later"), cue({1, 1}, {2, 1}, "sign", false),
                         cue({1, 1}, {2, 1}, " \t\u3000"), cue({3, 1}, {1, 1}, "backwards"),
                         cue({2, 1}, {21, 10}, "short"), cue({3, 1}, {7, 2}, "first")}),
            layer(false, {cue({0, 1}, {1, 1}, "hidden")}),
        },
        {layer(true, {cue({0, 1}, {1, 1}, "other file")})});
    // "short" spans frames 50..52 at 25 fps, so it is the first usable cue.
    EXPECT_EQ(earliest_caption_frame(s, 25, 1), 50);
    EXPECT_EQ(earliest_caption_frame(s, 1, 1), 3) << "at 1 fps \"short\" ends on its start frame";

    s.tracks = {track_of(TrackType::Caption, true, {caption_at({1, 1}, {2, 1})})};
    EXPECT_EQ(earliest_caption_frame(s, 25, 1), 25);

    Sequence none = s;
    none.tracks.clear();
    none.active_caption_document_id = utils::Uuid::v4();
    EXPECT_EQ(earliest_caption_frame(none, 25, 1), std::nullopt);
    none = s;
    none.tracks.clear();
    none.caption_documents[1].active_file_id = utils::Uuid::v4();
    EXPECT_EQ(earliest_caption_frame(none, 25, 1), std::nullopt);
    none.caption_documents[1].active_file_id.reset();
    EXPECT_EQ(earliest_caption_frame(none, 25, 1), std::nullopt);
    none.active_caption_document_id.reset();
    none.caption_documents[1].active_file_id = none.caption_documents[1].files[1].id;
    EXPECT_EQ(earliest_caption_frame(none, 25, 1), std::nullopt);
}

TEST(TimelineScans, MediaUsesAcrossSequences) {
    Gen g(5);
    const utils::Uuid graphic = utils::Uuid::v4();
    const auto use = [&](bool of_graphic) {
        clip::Clip c = clip::testing::make_media(g);
        if (of_graphic) c.media_ref = graphic;
        return clip::ClipItem(c);
    };
    Sequence a;
    a.tracks = {track_of(TrackType::Video, false, {use(true), use(false)}),
                track_of(TrackType::Audio, true, {use(true)})};
    Sequence b;
    b.tracks = {track_of(TrackType::Video, true, {use(true)})};
    for (int k = 1; k < 6; ++k) {
        b.tracks[0].clips.push_back(clip::testing::make_item(g, static_cast<clip::ClipKind>(k)));
    }
    const std::vector<Sequence> sequences{a, b};
    EXPECT_EQ(count_media_uses(sequences, graphic), 3u);
    EXPECT_EQ(count_media_uses(sequences, utils::Uuid::v4()), 0u);
}

class StandInCatalogue : public StudioDocumentCatalogue {
public:
    std::map<std::string, std::expected<std::vector<nlohmann::json>, std::string>> kinds;
    mutable std::vector<std::string> asked;
    std::expected<std::vector<nlohmann::json>, std::string> document_states(
        std::string_view kind) const override {
        asked.emplace_back(kind);
        const auto it = kinds.find(std::string(kind));
        return it == kinds.end() ? std::vector<nlohmann::json>{} : it->second;
    }
};

// Stands in for the collaboration walk: the strings under "media", sorted
// and distinct.
std::vector<std::string> keys_of(const nlohmann::json& state) {
    std::set<std::string> keys(state.at("media").begin(), state.at("media").end());
    return {keys.begin(), keys.end()};
}

TEST(TimelineScans, StudioMediaKeysByKindThenDocument) {
    StandInCatalogue catalogue;
    catalogue.kinds["canvas-workspace"] = std::vector<nlohmann::json>{
        {{"media", {"media/b.mov", ".tavik/storage/tasks.json", "media/a.png"}}},
        {{"media", {"media/a.png", ".tavik/storage/shots.json", ".tavik/storage/prompts.json",
                    ".tavik/storage/Tasks.json"}}},
    };
    catalogue.kinds["canvas"] = std::vector<nlohmann::json>{{{"media", {"gen/c.webp", "media/a.png"}}}};
    EXPECT_EQ(studio_media_keys(&catalogue, keys_of),
              (std::vector<std::string>{"media/a.png", "media/b.mov", ".tavik/storage/Tasks.json",
                                        "media/a.png", "gen/c.webp", "media/a.png"}));
    EXPECT_EQ(catalogue.asked, (std::vector<std::string>{"canvas-workspace", "canvas"}));

    catalogue.kinds["canvas-workspace"] = std::unexpected(std::string("database is locked"));
    EXPECT_EQ(studio_media_keys(&catalogue, keys_of),
              (std::vector<std::string>{"gen/c.webp", "media/a.png"}));
    EXPECT_TRUE(studio_media_keys(nullptr, keys_of).empty());
}

}  // namespace
}  // namespace tavik::types
