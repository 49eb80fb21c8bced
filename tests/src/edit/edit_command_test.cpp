// Edit commands: the reading frame's situations with their exact texts,
// generated commands of every kind written, read back and checked against
// the schema (with python3-jsonschema as the oracle), and the sequence-form
// length rules of every kind.

#include "edit/edit_command.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "src/edit/support/generated_commands.hpp"
#include "src/types/clip/timeline_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::edit {
namespace {

using nlohmann::json;
using types::clip::testing::Gen;

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kId2 = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

std::string read_error(const json& v, bool buffered = false) {
    auto r = buffered ? read_buffered_edit_command(v) : read_edit_command(v);
    return r ? std::string("<read ") + std::string(kind_name(*r)) + ">" : r.error().message();
}

// ---- generated commands (support/generated_commands.hpp) ---------------

using generated_commands::every_kind;
using generated_commands::generated;
using generated_commands::generated_value;

// ---- the kind list -----------------------------------------------------------

TEST(EditCommandKinds, PositionsAndAliases) {
    ASSERT_EQ(kKindCount, 168u);
    EXPECT_EQ(kKindNames[0], "AddClip");
    EXPECT_EQ(kKindNames[5], "MoveClipWithMode");
    EXPECT_EQ(kKindNames[84], "SetCaptionFileFormat");
    EXPECT_EQ(kKindNames[120], "DeleteEmptyTracks");
    EXPECT_EQ(kKindNames[167], "EndGroup");
    EXPECT_EQ(kind_position("AddSubtitleCue"), 71u);
    EXPECT_EQ(kind_position("SetSubtitleFileFormat"), 84u);
    EXPECT_EQ(kind_position("addClip"), kKindCount);
}

TEST(EditCommandKinds, UnknownKindListsAll189NamesInOrder) {
    const std::string message = read_error({{"type", "AddClipp"}});
    const std::string head = "unknown variant `AddClipp`, expected one of `AddClip`, `RemoveClips`, `RestoreClips`, ";
    ASSERT_EQ(message.substr(0, head.size()), head);
    EXPECT_TRUE(message.ends_with("`BeginGroup`, `EndGroup`")) << message;
    EXPECT_NE(message.find("`AddCaptionDocument`, `AddSubtitleDocument`, `RemoveCaptionDocument`, "
                           "`RemoveSubtitleDocument`"),
              std::string::npos);
    EXPECT_NE(message.find("`RestoreCaptionLayer`, `ReorderCaptionLayer`, `ReorderSubtitleLayer`, "),
              std::string::npos);
    std::size_t names = 0;
    for (std::size_t at = message.find(", `"); at != std::string::npos; at = message.find(", `", at + 1)) ++names;
    EXPECT_EQ(names + 1, 189u);  // the first name follows "one of "
}

TEST(EditCommandKinds, AliasesReadAsTheirKindAndWriteTheCaptionName) {
    const std::pair<const char*, const char*> aliases[] = {
        {"AddSubtitleDocument", "AddCaptionDocument"}, {"RemoveSubtitleDocument", "RemoveCaptionDocument"},
        {"SetActiveSubtitleDocument", "SetActiveCaptionDocument"},
        {"RenameSubtitleDocument", "RenameCaptionDocument"}, {"ImportSubtitleFile", "ImportCaptionFile"},
        {"RemoveSubtitleFile", "RemoveCaptionFile"}, {"AddSubtitleLayer", "AddCaptionLayer"},
        {"RemoveSubtitleLayer", "RemoveCaptionLayer"}, {"ReorderSubtitleLayer", "ReorderCaptionLayer"},
        {"SetSubtitleLayerVisible", "SetCaptionLayerVisible"},
        {"SetSubtitleLayerLocked", "SetCaptionLayerLocked"}, {"AddSubtitleCue", "AddCaptionCue"},
        {"UpdateSubtitleCueText", "UpdateCaptionCueText"}, {"UpdateSubtitleCueRange", "UpdateCaptionCueRange"},
        {"SetSubtitleCuePosition", "SetCaptionCuePosition"}, {"RemoveSubtitleCue", "RemoveCaptionCue"},
        {"SetSubtitleCueStyle", "SetCaptionCueStyle"}, {"AddSubtitleStyle", "AddCaptionStyle"},
        {"UpdateSubtitleStyle", "UpdateCaptionStyle"}, {"RemoveSubtitleStyle", "RemoveCaptionStyle"},
        {"SetSubtitleFileFormat", "SetCaptionFileFormat"},
    };
    Gen g(21);
    for (const auto& [alias, kind] : aliases) {
        const std::size_t position = kind_position(kind);
        ASSERT_LT(position, kKindCount) << kind;
        EXPECT_EQ(kind_position(alias), position) << alias;
        json written = *write_edit_command(generated(position, g));
        written["type"] = alias;
        auto back = read_edit_command(written);
        ASSERT_TRUE(back) << alias << ": " << back.error().message();
        EXPECT_EQ(kind_name(*back), kind);
        EXPECT_EQ((*write_edit_command(*back))["type"], kind);
        EXPECT_TRUE(to_debug_string(*back).starts_with(kind)) << to_debug_string(*back);
    }
}

// ---- the reading frame -------------------------------------------------------

struct FrameCase {
    std::string input;
    bool buffered;
    const char* expected;  // an error text, or "<read Kind>"
};

TEST(EditCommandFrame, Situations) {
    const std::string rt = std::string(R"("track_id":")") + kId + "\"";
    const FrameCase cases[] = {
        {"null", false, "invalid type: null, expected internally tagged enum EditCommand"},
        {"\"{}\"", false, "invalid type: string \"{}\", expected internally tagged enum EditCommand"},
        {"3", false, "invalid type: integer `3`, expected internally tagged enum EditCommand"},
        {"{}", false, "missing field `type`"},
        {"[]", false, "missing field `type`"},
        {R"({"type":5})", false, "invalid type: integer `5`, expected variant identifier"},
        {R"({"type":null})", false, "invalid type: null, expected variant identifier"},
        {R"({"type":168})", true, "invalid value: integer `168`, expected variant index 0 <= i < 168"},
        {R"({"type":-1})", true, "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":1.5})", true, "invalid type: floating point `1.5`, expected variant identifier"},
        {R"({"type":"removeTrack"})", false, nullptr},  // unknown variant (checked by prefix)
        {R"({"Type":"EndGroup"})", false, "missing field `type`"},
        {R"({"type":"EndGroup","x":1})", false, "<read EndGroup>"},
        {R"(["EndGroup"])", false, "<read EndGroup>"},
        {R"(["EndGroup",1])", false, "invalid length 1, expected 0 elements in sequence"},
        {R"({"type":"DeleteEmptyTracks"})", false, "<read DeleteEmptyTracks>"},
        {R"({"type":"AddKeyframe"})", false, "missing field `clip_id`"},
        // `type` need not come first, and keys of no field are skipped.
        {std::string(R"({"clip_id":"x","type":"RemoveTrack",)") + rt + "}", false, "<read RemoveTrack>"},
        // A null-able field still takes its element in the array form; the
        // omitted-when-none one after it may be left off.
        {R"(["AddTrack","video"])", false, "invalid length 1, expected struct variant EditCommand::AddTrack with 3 elements"},
        {R"(["AddTrack","video",null])", false, "<read AddTrack>"},
        {std::string(R"(["SetTextBoxSize",")") + kId + R"(",1.0])", false, "invalid length 2, expected struct variant EditCommand::SetTextBoxSize with 3 elements"},
        // Keys match exactly: a camel-case key is an unknown one.
        {std::string(R"({"type":"SplitClip","clipId":")") + kId + R"(","at":{"num":1,"den":2}})", false, "missing field `clip_id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto v = json::parse(c.input);
        const std::string got = read_error(v, c.buffered);
        if (c.expected) {
            EXPECT_EQ(got, c.expected);
        } else {
            EXPECT_TRUE(got.starts_with("unknown variant `removeTrack`, expected one of `AddClip`, ")) << got;
        }
    }
}

TEST(EditCommandFrame, BufferedRouteTakesThePosition) {
    json v = {{"type", 5},
              {"clip_id", kId},
              {"target_track_id", kId2},
              {"target_timeline_in", {{"num", 3}, {"den", 2}}},
              {"insert_mode", "Insert"}};
    EXPECT_EQ(read_error(v, true), "<read MoveClipWithMode>");
    EXPECT_EQ(read_error(v, false), "invalid type: integer `5`, expected variant identifier");
}

TEST(EditCommandFrame, ValueTypes) {
    struct Case {
        json command;
        const char* expected;
    };
    const json t = {{"num", 1}, {"den", 2}};
    const Case cases[] = {
        // ids: wrong type, and the parser's reasons
        {{{"type", "RemoveTrack"}, {"track_id", nullptr}}, "invalid type: null, expected a formatted UUID string"},
        {{{"type", "RemoveTrack"}, {"track_id", 7}}, "invalid type: integer `7`, expected a formatted UUID string"},
        {{{"type", "RemoveTrack"}, {"track_id", "67e55044"}}, nullptr},
        {{{"type", "RemoveTrack"}, {"track_id", "67E55044-10B1-426F-9247-BB680E5FE0C8"}}, "<read RemoveTrack>"},
        {{{"type", "RemoveTrack"}, {"track_id", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}}, "<read RemoveTrack>"},
        // Time
        {{{"type", "RippleShift"}, {"track_id", kId}, {"at", "x"}, {"delta", t}}, "invalid type: string \"x\", expected struct Time"},
        {{{"type", "RippleShift"}, {"track_id", kId}, {"at", {1, 2}}, {"delta", {{"num", -1}, {"den", 1}}}}, "<read RippleShift>"},
        {{{"type", "RippleShift"}, {"track_id", kId}, {"at", {{"num", 1}}}, {"delta", t}}, "missing field `den`"},
        // numbers
        {{{"type", "SetMasterVolume"}, {"volume", "1"}}, "invalid type: string \"1\", expected f64"},
        {{{"type", "SetMasterVolume"}, {"volume", 2}}, "<read SetMasterVolume>"},
        {{{"type", "SetMasterVolume"}, {"volume", nullptr}}, "invalid type: null, expected f64"},
        // integers
        {{{"type", "ReorderLayer"}, {"clip_id", kId}, {"layer_id", kId}, {"new_index", -1}}, "invalid value: integer `-1`, expected usize"},
        {{{"type", "ReorderLayer"}, {"clip_id", kId}, {"layer_id", kId}, {"new_index", 1.5}}, "invalid type: floating point `1.5`, expected usize"},
        {{{"type", "SetTrackHeight"}, {"track_id", kId}, {"height", true}}, nullptr},
        // booleans, strings, lists
        {{{"type", "SetTrackMuted"}, {"track_id", kId}, {"muted", 1}}, "invalid type: integer `1`, expected a boolean"},
        {{{"type", "SetTrackName"}, {"track_id", kId}, {"name", false}}, "invalid type: boolean `false`, expected a string"},
        {{{"type", "RemoveClips"}, {"clip_ids", kId}, {"ripple", true}}, nullptr},
        {{{"type", "RemoveClips"}, {"clip_ids", json::array()}}, "missing field `ripple`"},
        // enumerations
        {{{"type", "SetTrackColor"}, {"track_id", kId}, {"color", nullptr}}, "<read SetTrackColor>"},
        {{{"type", "RemoveTransition"}, {"clip_id", kId}, {"edge", "Middle"}}, "unknown variant `Middle`, expected `In` or `Out`"},
        {{{"type", "RemoveTransition"}, {"clip_id", kId}, {"edge", {{"Out", nullptr}}}}, "<read RemoveTransition>"},
        {{{"type", "RemoveTransition"}, {"clip_id", kId}, {"edge", {{"Out", 1}}}}, "invalid type: integer `1`, expected unit"},
        {{{"type", "RemoveTransition"}, {"clip_id", kId}, {"edge", json::object()}}, "invalid value: map, expected map with a single key"},
        {{{"type", "RemoveTransition"}, {"clip_id", kId}, {"edge", 2}}, nullptr},
        {{{"type", "RemoveTransition"}, {"clip_id", kId}, {"edge", 1}}, "invalid type: integer `1`, expected string or map"},
        {{{"type", "SetTransitionFeather"}, {"clip_id", kId}, {"edge", "In"}, {"feather", true}}, "invalid type: boolean `true`, expected f64"},
        {{{"type", "ApplyAudioTransition"}, {"clip_id", kId}, {"edge", "In"}, {"crossfade", {{"duration", t}}}}, "missing field `curve`"},
        {{{"type", "SetKeyframeEasing"}, {"clip_id", kId}, {"property", "Opacity"}, {"keyframe_index", 0}, {"easing", "linear"}}, "invalid type: string \"linear\", expected internally tagged enum EasingType"},
        // speed ramp points: the list and each keyframe's array form
        {{{"type", "SetClipSpeedRamp"}, {"clip_id", kId}, {"source_points", t}}, "invalid type: map, expected a sequence"},
        {{{"type", "SetClipSpeedRamp"}, {"clip_id", kId}, {"source_points", json::array({json::array({t})})}}, "invalid length 1, expected struct Keyframe with 3 elements"},
        // KeyframeValue
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Opacity"}, {"time", t}, {"value", {{"kind", "Float"}, {"value", 1}}}}, "<read AddKeyframe>"},
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Opacity"}, {"time", t}, {"value", {{"kind", 1}, {"value", {{"unit", "px"}, {"value", 3}}}}}}, "<read AddKeyframe>"},
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Opacity"}, {"time", t}, {"value", {{"kind", 2}, {"value", 1}}}}, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Opacity"}, {"time", t}, {"value", {{"kind", "Int"}, {"value", 1}}}}, "unknown variant `Int`, expected `Float` or `Dimension`"},
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Opacity"}, {"time", t}, {"value", {{"value", 1}}}}, "missing field `kind`"},
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Opacity"}, {"time", t}, {"value", {{"kind", "Float"}}}}, "missing field `value`"},
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Opacity"}, {"time", t}, {"value", {"Float", 0.5}}}, "<read AddKeyframe>"},
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Opacity"}, {"time", t}, {"value", 0.25}}, "invalid type: floating point `0.25`, expected adjacently tagged enum KeyframeValue"},
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Opacity"}, {"time", t}, {"value", {{"value", 0.25}, {"kind", "Float"}, {"unit", "px"}}}}, "<read AddKeyframe>"},
        {{{"type", "AddKeyframe"}, {"clip_id", kId}, {"property", "Alpha"}, {"time", t}, {"value", {"Float", 0.5}}}, "unknown variant `Alpha`, expected one of `Opacity`, `Volume`, `Speed`, `PositionX`, `PositionY`, `ScaleWidth`, `ScaleHeight`, `Rotation`"},
        // two bad members: the one whose name sorts first is reported
        {{{"type", "RemoveKeyframe"}, {"time", 1}, {"clip_id", 2}, {"property", "Opacity"}}, "invalid type: integer `2`, expected a formatted UUID string"},
        // TimeRange in both forms
        {{{"type", "CloseGaps"}, {"track_id", kId}, {"time_range", {t, t}}}, "<read CloseGaps>"},
        {{{"type", "CloseGaps"}, {"track_id", kId}, {"time_range", {{"start", t}}}}, "missing field `end`"},
        // a Time of denominator 0 is refused by the Time reader
        {{{"type", "RippleShift"}, {"track_id", kId}, {"at", {{"num", 1}, {"den", 0}}}, {"delta", t}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.dump());
        const std::string got = read_error(c.command);
        if (c.expected) {
            EXPECT_EQ(got, c.expected);
        } else {
            EXPECT_FALSE(got.starts_with("<read")) << got;
        }
    }
    EXPECT_TRUE(read_error({{"type", "RemoveTrack"}, {"track_id", "67e55044"}}).starts_with("UUID parsing failed: "));
}

TEST(EditCommandFrame, SequenceFormLengths) {
    const json t = {{"num", 1}, {"den", 2}};
    // AddClip may stop after insert_mode; clip_id is then none.
    json add = {"AddClip", kId, kId2, t, t, t, "Overwrite"};
    auto c = read_edit_command(add);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_FALSE(std::get<AddClip>(*c).clip_id);
    EXPECT_FALSE(write_edit_command(*c)->contains("clip_id"));
    json five = {"AddClip", kId, kId2, t, t, t};
    EXPECT_EQ(read_error(five), "invalid length 5, expected struct variant EditCommand::AddClip with 7 elements");
    json eight = add;
    eight.push_back(kId);
    eight.push_back(1);
    EXPECT_EQ(read_error(eight), "invalid length 8, expected 7 elements in sequence");
    // A plain optional does not end a sequence.
    json move = {"MoveKeyframe", kId, "Opacity", t, t};
    EXPECT_EQ(read_error(move), "invalid length 4, expected struct variant EditCommand::MoveKeyframe with 5 elements");
    // Omitted-when-none fields before the failing one count.
    json paste = {"PasteClips", kId, t};
    EXPECT_EQ(read_error(paste), "invalid length 3, expected struct variant EditCommand::PasteClips with 4 elements");
    json one = {"RemoveTrack"};
    EXPECT_EQ(read_error(one), "invalid length 0, expected struct variant EditCommand::RemoveTrack with 1 element");
    json two = {"RemoveTrack", kId, kId};
    EXPECT_EQ(read_error(two), "invalid length 2, expected 1 element in sequence");
}

// Every kind: the array form one short and one long gives the exact texts.
TEST(EditCommandFrame, EveryKindArrayLengths) {
    Gen g(77);
    for (std::size_t i = 0; i < kKindCount; ++i) {
        const auto fields = kind_fields(i);
        if (fields.empty()) continue;
        SCOPED_TRACE(kKindNames[i]);
        const json written = *write_edit_command(generated(i, g));
        json array = {kKindNames[i]};
        for (const FieldInfo& f : fields) {
            // An empty `pins` is left out when written; its array form is [].
            const json absent = f.key == "pins" ? json::array() : json();
            array.push_back(written.value(std::string(f.key), absent));
        }
        ASSERT_EQ(read_error(array), "<read " + std::string(kKindNames[i]) + ">");
        const std::size_t m = fields.size();
        json longer = array;
        longer.push_back(1);
        EXPECT_EQ(read_error(longer), "invalid length " + std::to_string(m + 1) + ", expected " +
                                          std::to_string(m) + (m == 1 ? " element" : " elements") +
                                          " in sequence");
        json shorter = array;
        shorter.erase(shorter.size() - 1);
        if (fields.back().may_end) {
            EXPECT_EQ(read_error(shorter), "<read " + std::string(kKindNames[i]) + ">");
        } else {
            EXPECT_EQ(read_error(shorter),
                      "invalid length " + std::to_string(m - 1) + ", expected struct variant EditCommand::" +
                          std::string(kKindNames[i]) + " with " + std::to_string(m) +
                          (m == 1 ? " element" : " elements"));
        }
    }
}

// ---- writing -----------------------------------------------------------------

TEST(EditCommandWrite, GeneratedCommandsOfEveryKindRoundTrip) {
    for (const EditCommand& c : every_kind(1601, 4)) {
        SCOPED_TRACE(kind_name(c));
        auto written = write_edit_command(c);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ((*written)["type"], kind_name(c));
        auto back = read_edit_command(*written);
        ASSERT_TRUE(back) << back.error().message() << "\n" << written->dump();
        EXPECT_EQ(back->index(), c.index());
        EXPECT_EQ(*write_edit_command(*back), *written);
        EXPECT_EQ(to_debug_string(*back), to_debug_string(c));
        // The journal's buffered route reads the same values.
        auto buffered = read_buffered_edit_command(*written);
        ASSERT_TRUE(buffered) << buffered.error().message();
        EXPECT_EQ(*write_edit_command(*buffered), *written);
    }
}

TEST(EditCommandWrite, OmissionsAndFloats) {
    AddClip add;
    add.track_id = *utils::Uuid::parse(kId);
    json w = *write_edit_command(EditCommand(add));
    EXPECT_EQ(w.dump(),
              R"({"insert_mode":"Insert","media_ref":"00000000-0000-0000-0000-000000000000","source_in":{"den":1,"num":0},)"
              R"("source_out":{"den":1,"num":0},"timeline_in":{"den":1,"num":0},"track_id":")" +
                  std::string(kId) + R"(","type":"AddClip"})");
    EXPECT_EQ(write_edit_command(EditCommand(EndGroup{}))->dump(), R"({"type":"EndGroup"})");

    AddMarker marker;
    json m = *write_edit_command(EditCommand(marker));
    EXPECT_FALSE(m.contains("duration_secs"));
    EXPECT_FALSE(m.contains("marker_id"));

    // Other optional fields are written as null.
    SetTrackColor color;
    EXPECT_TRUE(write_edit_command(EditCommand(color))->at("color").is_null());

    SetCaptionCuePosition pos;
    json p = *write_edit_command(EditCommand(pos));
    EXPECT_TRUE(p.at("margin_l").is_null());
    EXPECT_FALSE(p.contains("margin_l_exact"));
    EXPECT_FALSE(p.contains("raw_text"));

    // A 32-bit float lands widened in the tree.
    SetTextStyle style;
    style.line_height = 0.1f;
    EXPECT_EQ(write_edit_command(EditCommand(style))->at("line_height").dump(), "0.10000000149011612");
}

TEST(EditCommandWrite, RestoreLayerLeavesOutEmptyPins) {
    RestoreLayer layer;
    EXPECT_FALSE(write_edit_command(EditCommand(layer))->contains("pins"));
    json back = *write_edit_command(EditCommand(layer));
    EXPECT_EQ(read_error(back), "<read RestoreLayer>");
}

TEST(EditCommandWrite, NonFiniteNumberFailsInsteadOfWritingNull) {
    SetMasterVolume v;
    v.volume = std::nan("");
    auto w = write_edit_command(EditCommand(v));
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().message().find("NaN"), std::string::npos) << w.error().message();
    SetMasterVolume inf;
    inf.volume = INFINITY;
    EXPECT_FALSE(write_edit_command(EditCommand(inf)));
}

TEST(EditCommandCopy, CopiesAreDeep) {
    Gen g(9);
    RestoreTrack rt;
    *rt.track = types::clip::testing::make_track(g, 2);
    const EditCommand original(rt);
    const json before = *write_edit_command(original);
    EditCommand copy = original;
    std::get<RestoreTrack>(copy).track->name = "changed";
    std::get<RestoreTrack>(copy).track->clips.clear();
    EXPECT_EQ(*write_edit_command(original), before);
    EXPECT_NE(*write_edit_command(copy), before);
}

TEST(EditCommandEquality, KindAndEveryFieldCount) {
    const auto commands = every_kind(1733, 1);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(kind_name(commands[i]));
        const EditCommand copy = commands[i];
        EXPECT_TRUE(copy == commands[i]);
        EXPECT_FALSE(commands[i] == commands[(i + 1) % commands.size()]);
    }
    SetMasterVolume a;
    a.volume = 0.5;
    SetMasterVolume b = a;
    b.volume = 0.25;
    EXPECT_FALSE(EditCommand(a) == EditCommand(b));
    a.volume = std::nan("");
    EXPECT_FALSE(EditCommand(a) == EditCommand(a)) << "NaN is equal to nothing, itself included";
}

TEST(EditCommandDebug, Forms) {
    MoveClip move;
    move.clip_id = *utils::Uuid::parse(kId);
    move.target_track_id = *utils::Uuid::parse(kId2);
    move.target_timeline_in = types::Time{5, 1};
    EXPECT_EQ(to_debug_string(EditCommand(move)),
              std::string("MoveClip { clip_id: ") + kId + ", target_track_id: " + kId2 +
                  ", target_timeline_in: Time { num: 5, den: 1 } }");
    EXPECT_EQ(to_debug_string(EditCommand(EndGroup{})), "EndGroup");
    EXPECT_EQ(to_debug_string(EditCommand(DeleteEmptyTracks{})), "DeleteEmptyTracks");
    SetTrackAutomationMode mode;
    mode.track_id = *utils::Uuid::parse(kId);
    EXPECT_EQ(to_debug_string(EditCommand(mode)),
              std::string("SetTrackAutomationMode { track_id: ") + kId + ", mode: Off }");
    BeginGroup group;
    group.label = "a \"b\"";
    EXPECT_EQ(to_debug_string(EditCommand(group)), R"(BeginGroup { label: "a \"b\"" })");
}

// ---- schema ------------------------------------------------------------------

TEST(EditCommandSchema, RequiredListsMatchTheCodec) {
    const json& schema = edit_command_schema();
    EXPECT_EQ(schema.at("title"), "EditCommand");
    EXPECT_EQ(schema.at("$schema"), "http://json-schema.org/draft-07/schema#");
    const json& alternatives = schema.at("oneOf");
    ASSERT_EQ(alternatives.size(), kKindCount);
    Gen g(5);
    for (std::size_t i = 0; i < kKindCount; ++i) {
        const json& alt = alternatives[i];
        EXPECT_EQ(alt.at("properties").at("type").at("enum"), json::array({kKindNames[i]}));
        const json written = *write_edit_command(generated(i, g));
        for (const auto& key : alt.at("required")) {
            if (key == "type") continue;
            json dropped = written;
            dropped.erase(key.get<std::string>());
            // The codec refuses it; another required field may be reported
            // first only if it sorts... no: missing fields are checked in table
            // order, and only this one is missing.
            EXPECT_EQ(read_error(dropped), "missing field `" + key.get<std::string>() + "`");
        }
    }
    EXPECT_EQ(alternatives[0].at("required"),
              json::array({"type", "track_id", "media_ref", "timeline_in", "source_in", "source_out",
                           "insert_mode"}));
    EXPECT_EQ(alternatives[0].at("properties").at("clip_id").dump(),
              R"({"anyOf":[{"type":"null"},{"format":"uuid","type":"string"}]})");
}

// python3-jsonschema checks every written command against the schema, and
// refuses each one with a required field dropped.
TEST(EditCommandSchema, WrittenCommandsValidateWithJsonschema) {
    tavik::test::ScratchDir dir("edit-schema");
    const std::string schema_path = (dir.path() / "schema.json").string();
    const std::string good_path = (dir.path() / "good.jsonl").string();
    const std::string bad_path = (dir.path() / "bad.jsonl").string();
    std::ofstream(schema_path) << edit_command_schema().dump();
    std::ofstream good(good_path);
    std::ofstream bad(bad_path);
    const json& alternatives = edit_command_schema().at("oneOf");
    std::size_t bad_count = 0;
    for (const EditCommand& c : every_kind(17, 3)) {
        const json w = *write_edit_command(c);
        good << w.dump() << "\n";
        for (const auto& key : alternatives[c.index()].at("required")) {
            json dropped = w;
            dropped.erase(key.get<std::string>());
            bad << dropped.dump() << "\n";
            ++bad_count;
        }
    }
    good.close();
    bad.close();
    const std::string script =
        "import json,sys,jsonschema\n"
        "s=json.load(open(sys.argv[1]))\n"
        "v=jsonschema.Draft7Validator(s, format_checker=jsonschema.FormatChecker())\n"
        "g=[json.loads(l) for l in open(sys.argv[2])]\n"
        "b=[json.loads(l) for l in open(sys.argv[3])]\n"
        "ok=sum(1 for x in g if v.is_valid(x))\n"
        "refused=sum(1 for x in b if not v.is_valid(x))\n"
        "print(ok,len(g),refused,len(b))\n";
    const std::string script_path = (dir.path() / "check.py").string();
    std::ofstream(script_path) << script;
    const std::string command =
        "python3 '" + script_path + "' '" + schema_path + "' '" + good_path + "' '" + bad_path + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[256] = {};
    const std::string out = fgets(buffer, sizeof buffer, p) ? buffer : "";
    ASSERT_EQ(pclose(p), 0) << out;
    const std::size_t n = kKindCount * 3;
    EXPECT_EQ(out, std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(bad_count) + " " +
                       std::to_string(bad_count) + "\n");
}

}  // namespace
}  // namespace tavik::commands::edit
