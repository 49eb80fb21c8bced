#include "taviklang/interchange/otio_types.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace taviklang::interchange {
namespace {

RationalTime rt(double value, double rate) {
    RationalTime t;
    t.value = value;
    t.rate = rate;
    return t;
}

TimeRange range(RationalTime start, RationalTime duration) {
    TimeRange r;
    r.start_time = start;
    r.duration = duration;
    return r;
}

// The text of `value` written the way a document writes its records.
template <class T>
std::string pretty(const T& value) {
    auto text = tavik::json::to_pretty_text(value);
    EXPECT_TRUE(text) << text.error().to_string();
    return text ? *text : std::string();
}

OtioTimeline one_clip_timeline() {
    OtioClip clip;
    clip.name = "Shot \"1\"\t\x01 caf\xC3\xA9";
    clip.source_range = range(rt(37, 25), rt(50, 25));
    clip.media_reference = *OtioExternalRef::make("/media/a b.mov").to_value();
    clip.enabled = true;
    clip.metadata = nlohmann::json{{"b", 1}, {"a", {{"z", 2.5}, {"y", nullptr}}}};
    OtioTransition transition;
    transition.name = "Dissolve";
    transition.in_offset = rt(0, 24);
    transition.out_offset = rt(12, 24);
    OtioTrack track = OtioTrack::make("V1", "Video", {clip, OtioGap{}, transition});
    OtioMarker marker;
    marker.name = "m";
    marker.marked_range = range(rt(0, 30000.0 / 1001), rt(0, 24));
    marker.color = "GREEN";
    track.markers.push_back(marker);
    OtioTimeline t;
    t.tracks.children.push_back(std::move(track));
    t.tracks.children.push_back(OtioTrack::make(std::nullopt, "Audio", {}));
    t.global_start_time = rt(0, 24);
    t.metadata = nlohmann::json{{"width", 1920}, {"height", 1080}};
    return t;
}

TEST(OtioWrite, RationalTimeLayout) {
    EXPECT_EQ(pretty(rt(0, 24)),
              "{\n  \"OTIO_SCHEMA\": \"RationalTime.1\",\n  \"value\": 0.0,\n  \"rate\": 24.0\n}");
}

TEST(OtioWrite, RecordsInFieldOrderAbsentAsNullFreeJsonSorted) {
    const std::string text = pretty(one_clip_timeline());
    const auto at = [&](std::string_view needle) {
        const auto p = text.find(needle);
        EXPECT_NE(p, std::string::npos) << needle;
        return p;
    };
    // An unnamed empty audio track: every field, absent ones as null.
    EXPECT_NE(text.find("{\n"
                        "        \"OTIO_SCHEMA\": \"Track.1\",\n"
                        "        \"name\": null,\n"
                        "        \"kind\": \"Audio\",\n"
                        "        \"children\": [],\n"
                        "        \"source_range\": null,\n"
                        "        \"effects\": [],\n"
                        "        \"markers\": [],\n"
                        "        \"metadata\": null\n"
                        "      }"),
              std::string::npos)
        << text;
    // The item tag comes first, then the clip's nine fields in order.
    EXPECT_NE(text.find("\"OTIO_SCHEMA\": \"Clip.1\",\n            \"name\": "), std::string::npos);
    EXPECT_LT(at("\"source_range\": {"), at("\"media_reference\": {"));
    EXPECT_LT(at("\"media_reference\": {"), at("\"media_references\": null"));
    EXPECT_LT(at("\"media_references\": null"), at("\"active_media_reference_key\": null"));
    EXPECT_LT(at("\"enabled\": true"), at("\"metadata\": {\n              \"a\""));
    // Inside the media reference (a JSON value) the keys are sorted, so
    // "target_url" comes last.
    EXPECT_NE(text.find("\"media_reference\": {\n"
                        "              \"OTIO_SCHEMA\": \"ExternalReference.1\",\n"
                        "              \"available_range\": null,\n"
                        "              \"metadata\": null,\n"
                        "              \"name\": null,\n"
                        "              \"target_url\": \"/media/a b.mov\"\n"
                        "            }"),
              std::string::npos)
        << text;
    // A marker names its schema first, as OpenTimelineIO's reader needs.
    EXPECT_NE(text.find("\"markers\": [\n          {\n            \"OTIO_SCHEMA\": \"Marker.2\",\n"
                        "            \"name\": \"m\",\n"),
              std::string::npos);
    EXPECT_NE(text.find("\"rate\": 29.97002997002997"), std::string::npos);
    EXPECT_NE(text.find("\"OTIO_SCHEMA\": \"Gap.1\",\n            \"name\": null"), std::string::npos);
    EXPECT_NE(text.find("\"OTIO_SCHEMA\": \"Transition.1\",\n            \"name\": \"Dissolve\",\n"
                        "            \"in_offset\": {"),
              std::string::npos);
    // Escapes: quote, tab, other controls as \u00XX; non-ASCII unchanged.
    EXPECT_NE(text.find(R"("name": "Shot \"1\"\t\u0001 café")"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
}

TEST(OtioWrite, NonFiniteTimeFailsTheWrite) {
    OtioTimeline t;
    t.global_start_time = rt(std::numeric_limits<double>::quiet_NaN(), 24);
    EXPECT_FALSE(write_document(t));
    t.global_start_time = rt(0, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(write_document(t));
}

// python3's json module as an independent writer: it reads our text and
// writes it back with the same indentation; the two agree byte for byte
// wherever its float text agrees with ours (decimal exponents -4..15).
TEST(OtioWrite, MatchesPythonJsonDumps) {
    OtioTimeline t = one_clip_timeline();
    t.tracks.children[0].source_range = range(rt(1e-4, 1e15), rt(-123.456, 0.1));
    const std::string text = pretty(t);
    const auto path = std::filesystem::temp_directory_path() /
                      ("tavik-otio-oracle-" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    const std::string command =
        "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], "
        "encoding=\"utf-8\")), indent=2, ensure_ascii=False))' " +
        path.string();
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = ::pclose(pipe);
    std::filesystem::remove(path);
    ASSERT_EQ(status, 0) << "python3 did not run";
    EXPECT_EQ(out, text);
}

TEST(OtioWrite, NumberTextAtTheEdges) {
    const struct {
        double value;
        std::string_view text;
    } cases[] = {
        {24, "24.0"},
        {0, "0.0"},
        {30000.0 / 1001, "29.97002997002997"},
        {1e-5, "0.00001"},
        {1.5e-6, "1.5e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {-2.5, "-2.5"},
    };
    for (const auto& c : cases) {
        const std::string text = pretty(rt(c.value, 1));
        EXPECT_NE(text.find("\"value\": " + std::string(c.text) + ",\n"), std::string::npos)
            << c.value << "\n"
            << text;
    }
}

TEST(OtioRead, WrittenDocumentReadsBackEqual) {
    const OtioTimeline t = one_clip_timeline();
    auto back = read_document(pretty(t));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, t);
}

TEST(OtioClipTargetUrl, MediaReferenceThenActiveReference) {
    const auto clip = [](std::string_view members) {
        auto c = tavik::json::from_text<OtioClip>("{" + std::string(members) + "}");
        EXPECT_TRUE(c) << members;
        return c ? *c : OtioClip{};
    };
    const struct {
        std::string_view members;
        std::optional<std::string> url;
    } cases[] = {
        {R"("media_reference": {"target_url": "a.mov"})", "a.mov"},
        {R"("media_reference": {"target_url": 5})", std::nullopt},
        {R"("media_reference": {"name": "x"}, "media_references": {"DEFAULT_MEDIA": {"target_url": "d.mov"}})",
         "d.mov"},
        {R"("media_references": {"DEFAULT_MEDIA": {"target_url": "d.mov"}, "hi": {"target_url": "h.mov"}},
            "active_media_reference_key": "hi")",
         "h.mov"},
        {R"("media_references": {"DEFAULT_MEDIA": {"target_url": "d.mov"}}, "active_media_reference_key": "gone")",
         std::nullopt},
        {R"("media_references": {"DEFAULT_MEDIA": "d.mov"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clip(c.members).target_url(), c.url) << c.members;
}

TEST(OtioRead, DefaultsAndAcceptedForms) {
    auto t = read_document(R"({"tracks": {}})");
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->schema, "Timeline.1");
    EXPECT_FALSE(t->name);
    EXPECT_EQ(t->tracks.schema, "Stack.1");
    EXPECT_TRUE(t->tracks.children.empty());

    t = read_document(R"( {"tracks": {"children": [{}, {"OTIO_SCHEMA": "Track.7", "name": null, "children": [
          {"name": "c", "OTIO_SCHEMA": "Clip.2", "active_media_reference_key": "k",
           "media_references": {"k": {"target_url": "u"}}},
          ["Gap.1", "g", {"OTIO_SCHEMA": "TimeRange.1", "start_time": ["RationalTime.1", 1, 24], "duration": {"value": 1.2e3, "rate": 24}}]
        ], "markers": [{"OTIO_SCHEMA": "Marker.2", "name": "m", "comment": "x", "color": "RED"}]}]},
        "metadata": {"a": 1, "a": 2}, "unknown": [[{"deep": true}]]}
)");
    ASSERT_TRUE(t) << t.error().to_string();
    const OtioTrack& plain = t->tracks.children.at(0);
    EXPECT_EQ(plain.schema, "Track.1");
    EXPECT_EQ(plain.kind, "Video");
    EXPECT_TRUE(plain.children.empty() && plain.effects.empty() && plain.markers.empty());
    const OtioTrack& later = t->tracks.children.at(1);
    EXPECT_EQ(later.schema, "Track.7");
    EXPECT_FALSE(later.name);
    const auto& clip = std::get<OtioClip>(later.children.at(0));
    EXPECT_EQ(clip.target_url(), "u");
    const auto& gap = std::get<OtioGap>(later.children.at(1));
    EXPECT_EQ(gap.name, "g");
    EXPECT_EQ(gap.source_range->start_time.rate, 24.0);
    EXPECT_EQ(gap.source_range->duration.value, 1200.0);
    ASSERT_EQ(later.markers.size(), 1u);
    EXPECT_EQ(later.markers[0].name, "m");
    EXPECT_EQ(later.markers[0].color, "RED");
    EXPECT_EQ(later.markers[0].comment, "x");
    EXPECT_EQ(*t->metadata, (nlohmann::json{{"a", 2}}));
    // A Clip.2 item is written back as Clip.1.
    EXPECT_NE(pretty(*t).find("\"OTIO_SCHEMA\": \"Clip.1\""), std::string::npos);
}

// What later OpenTimelineIO versions write: a colour object, a stack nested
// in a track, the timeline's markers on its stack.
TEST(OtioRead, NewerForms) {
    auto t = read_document(R"({"tracks": {"markers": [{"name": "s"}], "children": [{"children": [
          {"OTIO_SCHEMA": "Stack.1", "name": "inner", "children": [{"kind": "Audio"}]}],
        "markers": [{"color": {"OTIO_SCHEMA": "Color.1", "r": 1}}]}]}})");
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->tracks.markers.at(0).name, "s");
    const OtioTrack& track = t->tracks.children.at(0);
    const auto& nested = std::get<OtioStack>(track.children.at(0));
    EXPECT_EQ(nested.name, "inner");
    EXPECT_EQ(nested.children.at(0).kind, "Audio");
    EXPECT_TRUE(track.markers.at(0).color->is_object());
}

TEST(OtioRead, RefusalsWithTheirTexts) {
    const std::string deep = std::string(127, '[') + std::string(127, ']');
    const struct {
        std::string text;
        std::string_view error;
    } cases[] = {
        {"{}", "missing field `tracks` at line 1 column 2"},
        {"[]", "invalid length 2, expected struct OtioTimeline with 5 elements at line 1 column 2"},
        {R"({"tracks": {}} {})", "trailing characters at line 1 column 16"},
        {R"({"tracks": {}, "name": null, "name": null})", "duplicate field `name` at line 1 column 35"},
        {R"({"tracks": 5})", "invalid type: integer `5`, expected struct OtioStack at line 1 column 12"},
        {"5", "invalid type: integer `5`, expected struct OtioTimeline at line 1 column 1"},
        {R"({"tracks": {"children": [null]}})",
         "invalid type: null, expected struct OtioTrack at line 1 column 29"},
        {R"({"tracks": {"children": [{"kind": null}]}})",
         "invalid type: null, expected a string at line 1 column 38"},
        {R"({"tracks": {"children": [{"effects": null}]}})",
         "invalid type: null, expected a sequence at line 1 column 41"},
        {R"({"tracks": {"children": [{"children": [{"OTIO_SCHEMA": "Effect.1"}]}]}})",
         "unknown variant `Effect.1`, expected one of `Clip.1`, `Clip.2`, `Gap.1`, `Transition.1`, `Stack.1`, "
         "`Track.1` at line 1 column 65"},
        {R"({"tracks": {"children": [{"children": [{"name": "x"}]}]}})",
         "missing field `OTIO_SCHEMA` at line 1 column 52"},
        {R"({"tracks": {"children": [{"children": [{"OTIO_SCHEMA": 1}]}]}})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 56"},
        {R"({"tracks": {"children": [{"children": ["x"]}]}})",
         "invalid type: string \"x\", expected internally tagged enum OtioItem at line 1 column 42"},
        {R"({"tracks": {"children": [{"children": [{"OTIO_SCHEMA": "Gap.1", "OTIO_SCHEMA": "Gap.1"}]}]}})",
         "duplicate field `OTIO_SCHEMA` at line 1 column 77"},
        {R"({"tracks": {"children": [{"children": [{"OTIO_SCHEMA": "Clip.1", "name": null, "name": null}]}]}})",
         "duplicate field `name` at line 1 column 93"},
        {R"({"tracks": {}, "global_start_time": {"value": 1}})", "missing field `rate` at line 1 column 48"},
        {R"({"tracks": {}, "global_start_time": {"value": "24", "rate": 24}})",
         "invalid type: string \"24\", expected f64 at line 1 column 50"},
        {R"({"tracks": {}, "global_start_time": {"value": null, "rate": 24}})",
         "invalid type: null, expected f64 at line 1 column 50"},
        {R"({"tracks": {"children": [{"source_range": {"start_time": {"value": 0, "rate": 1}}}]}})",
         "missing field `duration` at line 1 column 81"},
        {R"({"tracks": {"children": [{"children": [{"OTIO_SCHEMA": "Clip.1", "enabled": 1}]}]}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 79"},
        {R"({"tracks": {"children": [{"children": [{"OTIO_SCHEMA": "Clip.1", "media_references": []}]}]}})",
         "invalid type: sequence, expected a map at line 1 column 89"},
        {R"({"tracks": {"children": [{"markers": [5]}]}})",
         "invalid type: integer `5`, expected struct OtioMarker at line 1 column 39"},
        {R"({"tracks": {"children": [{"source_range": true}]}})",
         "invalid type: boolean `true`, expected struct TimeRange at line 1 column 46"},
        {R"({"tracks": {}, "global_start_time": 1.5})",
         "invalid type: floating point `1.5`, expected struct RationalTime at line 1 column 39"},
        {R"(["Timeline.1", null, {}, null, null, "extra"])", "trailing characters at line 1 column 38"},
        {R"({"tracks": {}, "metadata": )" + deep + "}", "recursion limit exceeded at line 1 column 154"},
        {R"({"tracks": {"children": [}})", "expected value at line 1 column 26"},
        {R"({"tracks": {"name": "x)", "EOF while parsing a string at line 1 column 22"},
    };
    for (const auto& c : cases) {
        auto t = read_document(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error().to_string(), c.error) << c.text;
    }
    // 127 levels, the root object included, still read.
    const std::string ok_depth = R"({"tracks": {}, "metadata": )" + std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_TRUE(read_document(ok_depth));
}

}  // namespace
}  // namespace taviklang::interchange
