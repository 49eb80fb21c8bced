#include "types/caption/projection/projection.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/caption/document.hpp"
#include "src/types/caption/caption_gen.hpp"
#include "types/caption/projection/ass_motion.hpp"

namespace tavik::types::caption::projection {
namespace {

Time secs(std::int64_t s) { return {s, 1}; }

CaptionCue cue(std::int64_t start, std::int64_t end, std::string text) {
    return CaptionCue::create(secs(start), secs(end), std::move(text));
}

CaptionLayer layer(std::int32_t z, std::vector<CaptionCue> cues, bool visible = true) {
    CaptionLayer l = CaptionLayer::create("L");
    l.z_index = z;
    l.visible = visible;
    l.cues = std::move(cues);
    return l;
}

// A document whose active file holds `layers`, with no styles anywhere.
CaptionDocument document_with(std::vector<CaptionLayer> layers, CaptionFormat format = CaptionFormat::Srt) {
    CaptionDocument d = CaptionDocument::create("Doc");
    d.styles.clear();
    CaptionFile& f = d.files.front();
    f.layers = std::move(layers);
    f.source_format = format;
    return d;
}

std::vector<std::string> contents(const std::vector<clip::CaptionClip>& clips) {
    std::vector<std::string> out;
    for (const auto& c : clips) out.push_back(c.content);
    return out;
}

using Texts = std::vector<std::string>;

TEST(ProjectionTest, NoActiveFileGivesNoClips) {
    CaptionDocument d = document_with({layer(0, {cue(0, 1, "a")})});
    const utils::Uuid track = d.id;
    ASSERT_EQ(project_document_cues(d, track, std::nullopt).size(), 1u);
    CaptionDocument none = d;
    none.active_file_id.reset();
    EXPECT_TRUE(project_document_cues(none, track, std::nullopt).empty());
    CaptionDocument unknown = d;
    unknown.active_file_id = utils::Uuid::v4();
    EXPECT_TRUE(project_document_cues(unknown, track, std::nullopt).empty());
    CaptionDocument hidden = document_with({layer(0, {cue(0, 1, "a")}, false)});
    EXPECT_TRUE(project_document_cues(hidden, track, std::nullopt).empty());
}

TEST(ProjectionTest, LayersByZIndexThenCuesByStartBothStable) {
    const CaptionDocument d = document_with({
        layer(2, {cue(0, 9, "z2")}),
        layer(1, {cue(5, 9, "5s"), cue(1, 9, "1s"), cue(3, 9, "3s a"), cue(3, 9, "3s b")}),
        layer(1, {cue(0, 9, "z1 second")}),
        layer(0, {cue(0, 9, "hidden")}, false),
    });
    EXPECT_EQ(contents(project_document_cues(d, d.id, std::nullopt)),
              (Texts{"1s", "3s a", "3s b", "5s", "z1 second", "z2"}));
    // Starts compare as seconds: 1/3 equals 100100/300300 and keeps cue order.
    CaptionCue later = cue(0, 9, "first listed");
    later.start = {100100, 300300};
    CaptionCue earlier = cue(0, 9, "second listed");
    earlier.start = {1, 3};
    const CaptionDocument e = document_with({layer(0, {later, earlier})});
    EXPECT_EQ(contents(project_document_cues(e, e.id, std::nullopt)), (Texts{"first listed", "second listed"}));
}

TEST(ProjectionTest, SkippedCuesAndTheInstantWindow) {
    CaptionCue comment = cue(0, 4, "comment");
    comment.is_dialogue = false;
    const CaptionDocument d = document_with({layer(0, {
        comment,
        cue(0, 4, " \n\t\xE3\x80\x80 "),  // Unicode white space only
        cue(2, 2, "empty span"),
        cue(3, 2, "backwards"),
        cue(2, 4, "two to four"),
        cue(0, 2, "zero to two"),
    })});
    struct Case {
        std::optional<double> at;
        Texts shown;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"zero to two", "two to four"}},
        {0.0, {"zero to two"}},
        {2.0, {"zero to two", "two to four"}},  // both ends inclusive
        {4.0, {"two to four"}},
        {4.0000001, {}},
        {-1.0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contents(project_document_cues(d, d.id, c.at)), c.shown) << c.at.value_or(-99);
    }
}

// A WebVTT file keeps its cues in WebVTT markup; the monitor draws them as
// styled runs, never as the tags' text.
TEST(ProjectionTest, WebVttCueTagsAreDrawnAsStylesNotText) {
    const CaptionDocument d = document_with(
        {layer(0, {cue(0, 2, "<i>Hi</i> &amp; <b>you</b>"), cue(2, 4, "<v Ann>Plain words</v>")})},
        CaptionFormat::Vtt);
    const auto clips = project_document_cues(d, d.id, std::nullopt);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].content, "Hi & you");
    // The run that covers a character of the (ASCII) content, if any.
    const auto run_at = [&](std::uint32_t at) -> const CaptionTextRun* {
        for (const CaptionTextRun& run : clips[0].text_runs)
            if (run.start_utf16 <= at && at < run.start_utf16 + run.length_utf16) return &run;
        return nullptr;
    };
    ASSERT_NE(run_at(0), nullptr);
    EXPECT_TRUE(run_at(0)->italic);
    EXPECT_FALSE(run_at(3) && (run_at(3)->italic || run_at(3)->bold));
    ASSERT_NE(run_at(5), nullptr);
    EXPECT_TRUE(run_at(5)->bold);
    EXPECT_FALSE(run_at(5)->italic);
    EXPECT_EQ(clips[1].content, "Plain words");
    // The same text in an SRT-sourced file is the editor's own form, read as it stands.
    const CaptionDocument s = document_with({layer(0, {cue(0, 2, "{\\i1}Hi")})});
    EXPECT_EQ(project_document_cues(s, s.id, std::nullopt).front().content, "Hi");
}

TEST(ProjectionTest, ClipCarriesCueIdTrackAndTimes) {
    CaptionCue c = cue(1, 3, "{\\b1}Hi");
    c.start = {2, 2};  // unreduced times are copied as they are
    c.box_width = 40;
    c.box_height = 10;
    const CaptionDocument d = document_with({layer(0, {c})});
    const utils::Uuid track = utils::Uuid::v4();
    const auto clips = project_document_cues(d, track, std::nullopt);
    ASSERT_EQ(clips.size(), 1u);
    const clip::CaptionClip& clip = clips.front();
    EXPECT_EQ(clip.id, c.id);
    EXPECT_EQ(clip.track_id, track);
    EXPECT_EQ(clip.timeline_in, (Time{2, 2}));
    EXPECT_EQ(clip.timeline_out, secs(3));
    EXPECT_EQ(clip.content, "Hi");
    ASSERT_EQ(clip.text_runs.size(), 1u);
    EXPECT_TRUE(clip.text_runs[0].bold);
    EXPECT_FALSE(clip.style_id);
    EXPECT_FALSE(clip.group_id);
    EXPECT_FALSE(clip.wrap_width_percent);  // a box fixes the width
    EXPECT_EQ(clip.box_width, 40);
    EXPECT_EQ(clip.box_height, 10);
    // No style anywhere: the default render style at the bottom-centre default.
    EXPECT_EQ(clip.font_family, "system-ui");
    EXPECT_EQ(clip.font_color, "#FFFFFF");
    EXPECT_EQ(clip.text_align, clip::TextAlign::Center);
    EXPECT_EQ(clip.vertical_anchor, 1.0f);
    EXPECT_EQ(clip.wrap_style, clip::CaptionWrapStyle::EndOfLine);
    EXPECT_EQ(clip.position, (AnimatableValue<Position>{Static<Position>{
                                 Position{DimensionValue::percent(50), DimensionValue::percent(85)}}}));
}

CaptionStyle named(std::string name, std::int32_t margin_l, std::int32_t margin_r) {
    CaptionStyle s = default_caption(std::move(name));
    s.margin_l = margin_l;
    s.margin_r = margin_r;
    return s;
}

TEST(ProjectionTest, StyleChoiceAndMarginUnits) {
    // The same id in the file table and the pool: the file's wins.
    CaptionStyle file_style = named("file", 96, 48);
    file_style.font_size = 10;
    CaptionStyle pool_style = named("pool", 10, 20);
    pool_style.id = file_style.id;
    pool_style.font_size = 20;
    CaptionStyle pool_only = named("pool only", 10, 20);
    pool_only.font_size = 30;

    struct Case {
        std::string name;
        CaptionFormat format;
        bool file_styles;
        std::optional<utils::Uuid> style_id;
        std::uint32_t font_size;
        double wrap_width;
    };
    const std::vector<Case> cases = {
        // ASS: cue margin_l 96 px = 25 %, file style margin_r 48 px = 12.5 %.
        {"ASS file style by id", CaptionFormat::Ass, true, file_style.id, 10, 62.5},
        {"unknown id falls back to the first file style", CaptionFormat::Ass, true, utils::Uuid::v4(), 10,
         62.5},
        // A pool style in an ASS file keeps percent margins: 25 + 20.
        {"pool style in an ASS file", CaptionFormat::Ass, true, pool_only.id, 30, 55},
        // Outside ASS a lone cue margin_l does not narrow: 10 + 20.
        {"SRT pool style", CaptionFormat::Srt, false, file_style.id, 20, 70},
        {"SRT without style id takes the first of the pool", CaptionFormat::Srt, false, std::nullopt, 20, 70},
    };
    for (const Case& c : cases) {
        CaptionCue q = cue(0, 2, "text");
        q.margin_l = 96;
        q.style_id = c.style_id;
        CaptionDocument d = document_with({layer(0, {q})}, c.format);
        d.styles = {pool_style, pool_only};
        if (c.file_styles) d.files.front().styles = std::vector<CaptionStyle>{file_style};
        const auto clips = project_document_cues(d, d.id, std::nullopt);
        ASSERT_EQ(clips.size(), 1u) << c.name;
        EXPECT_EQ(clips[0].font_size, c.font_size) << c.name;
        EXPECT_DOUBLE_EQ(*clips[0].wrap_width_percent, c.wrap_width) << c.name;
        // x follows the cue's own left margin in its units.
        const auto& pos = std::get<Static<Position>>(clips[0].position).value;
        EXPECT_DOUBLE_EQ(pos.x.value, c.format == CaptionFormat::Ass ? 25 : 96) << c.name;
    }
}

TEST(ProjectionTest, WrapWidthFromMargins) {
    struct Case {
        std::string name;
        CaptionFormat format;
        std::optional<std::int32_t> l, r;
        std::optional<double> l_exact;
        double width;
    };
    // Pool style margins (percent): left 10, right 20.
    const std::vector<Case> cases = {
        {"style margins", CaptionFormat::Srt, std::nullopt, std::nullopt, std::nullopt, 70},
        {"cue pair outside ASS", CaptionFormat::Srt, 30, 5, std::nullopt, 65},
        {"cue right alone", CaptionFormat::Srt, std::nullopt, 5, std::nullopt, 85},
        {"exact left margin counts", CaptionFormat::Srt, 30, 5, 30.5, 64.5},
        {"negative margins widen past 100", CaptionFormat::Srt, -10, -10, std::nullopt, 120},
        {"never below 0", CaptionFormat::Srt, 80, 80, std::nullopt, 0},
        {"ASS cue left alone counts, in pixels", CaptionFormat::Ass, 192, std::nullopt, std::nullopt, 30},
    };
    for (const Case& c : cases) {
        CaptionCue q = cue(0, 2, "text");
        q.margin_l = c.l;
        q.margin_r = c.r;
        q.margin_l_exact = c.l_exact;
        CaptionDocument d = document_with({layer(0, {q})}, c.format);
        d.styles = {named("pool", 10, 20)};
        const auto clips = project_document_cues(d, d.id, std::nullopt);
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_DOUBLE_EQ(*clips[0].wrap_width_percent, c.width) << c.name;
    }
}

TEST(ProjectionTest, TextTagsReachTheClip) {
    CaptionDocument d = document_with({layer(0, {cue(0, 2, "{\\an7\\pos(96,72)\\org(10,20)\\q2\\fad(0,1000)}Hi")})},
                                      CaptionFormat::Ass);
    AssScriptInfo info;
    info.known[AssScriptInfoKey::PlayResX] = "640";
    info.known[AssScriptInfoKey::PlayResY] = "480";
    info.known[AssScriptInfoKey::WrapStyle] = "3";
    d.files.front().script_info = info;
    // Half-way through the fade-out.
    const auto clips = project_document_cues(d, d.id, 1.5);
    ASSERT_EQ(clips.size(), 1u);
    const clip::CaptionClip& c = clips[0];
    EXPECT_EQ(c.text_align, clip::TextAlign::Left);
    EXPECT_EQ(c.vertical_anchor, 0.0f);
    EXPECT_EQ(c.wrap_style, clip::CaptionWrapStyle::NoWrap);
    EXPECT_EQ(c.ass_origin, (CaptionAssOrigin{10, 20, 640, 480}));
    const Position& pos = std::get<Static<Position>>(c.position).value;
    EXPECT_EQ(pos.x.unit, DimensionUnit::Percent);
    EXPECT_DOUBLE_EQ(pos.x.value, 15);
    EXPECT_DOUBLE_EQ(pos.y.value, 15);
    EXPECT_EQ(c.font_color.size(), 9u);
    EXPECT_EQ(c.font_color.substr(0, 7), "#FFFFFF");
    EXPECT_NEAR(std::stoi(c.font_color.substr(7), nullptr, 16), 128, 2);
    // Without \q the script's WrapStyle is the default; outside ASS it is 1.
    d.files.front().layers[0].cues[0].text = "Hi";
    EXPECT_EQ(project_document_cues(d, d.id, std::nullopt)[0].wrap_style, clip::CaptionWrapStyle::SmartWide);
    d.files.front().script_info.reset();
    EXPECT_EQ(project_document_cues(d, d.id, std::nullopt)[0].wrap_style, clip::CaptionWrapStyle::Smart);
    d.files.front().source_format = CaptionFormat::Vtt;
    EXPECT_EQ(project_document_cues(d, d.id, std::nullopt)[0].wrap_style, clip::CaptionWrapStyle::EndOfLine);
}

TEST(ProjectionTest, DurationAcrossRateFamiliesDoesNotWrap) {
    // Denominators whose product passes 32 bits: the move still ends at the
    // cue's end, to within the nearest representable time.
    CaptionCue c = cue(0, 0, "{\\move(0,0,384,0)}x");
    c.start = {1001, 100003};
    c.end = {2000000, 100019};
    const CaptionDocument d = document_with({layer(0, {c})});
    const auto clips = project_document_cues(d, d.id, std::nullopt);
    ASSERT_EQ(clips.size(), 1u);
    const auto& keys = std::get<Animated<Position>>(clips[0].position).keyframes;
    ASSERT_EQ(keys.size(), 2u);
    const double expected = c.end.to_seconds() - c.start.to_seconds();
    EXPECT_NEAR(keys.back().time.to_seconds(), expected, 1.0 / 300300);
    EXPECT_DOUBLE_EQ(keys.back().value.x.value, 100);
}

TEST(ProjectionTest, GeneratedDocumentsKeepTheOrderingRules) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        testing::CaptionGen gen(seed);
        CaptionDocument d;
        gen.make(d);
        if (d.files.empty()) continue;
        d.active_file_id = d.files.front().id;
        const CaptionFile& f = d.files.front();
        std::vector<std::pair<std::int32_t, Time>> order;  // (z_index, start) per clip
        for (const clip::CaptionClip& c : project_document_cues(d, d.id, std::nullopt)) {
            for (const CaptionLayer& l : f.layers) {
                const auto it = std::ranges::find(l.cues, c.id, &CaptionCue::id);
                if (l.visible && it != l.cues.end()) {
                    EXPECT_TRUE(it->is_dialogue) << seed;
                    EXPECT_GT(it->end.to_seconds(), it->start.to_seconds()) << seed;
                    order.emplace_back(l.z_index, it->start);
                    break;
                }
            }
        }
        for (std::size_t i = 1; i < order.size(); ++i) {
            EXPECT_LE(order[i - 1].first, order[i].first) << seed;
            if (order[i - 1].first == order[i].first) {
                EXPECT_LE(order[i - 1].second.to_seconds(), order[i].second.to_seconds()) << seed;
            }
        }
    }
}

}  // namespace
}  // namespace tavik::types::caption::projection
