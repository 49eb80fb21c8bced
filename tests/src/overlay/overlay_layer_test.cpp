// The JSON form of overlay specifications: defaults and omissions on the
// round trip, and the reading errors that name what was wrong.

#include "overlay/overlay_layer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::overlay_layer {
namespace {

std::string read_error(std::string_view text) {
    auto spec = read_spec(text);
    return spec ? std::string("read") : spec.error().to_string();
}

std::string round_trip(std::string_view text) {
    auto spec = read_spec(text);
    if (!spec) return "error: " + spec.error().to_string();
    auto written = write_spec(*spec);
    return written ? *written : "error: " + written.error().to_string();
}

TEST(OverlaySpecJson, DefaultsAndOmissionsOnTheRoundTrip) {
    struct Case {
        const char* input;
        const char* written;
    };
    const Case cases[] = {
        // No theme reads as ios_light and is written; a missing sender is
        // null; no appear_tc and a false typing_before are left out.
        {R"({"version":1,"kind":"message_thread","fps":30,"items":[{"id":"m1","role":"sent","text":"hi"}]})",
         R"({"version":1,"kind":"message_thread","fps":30,"theme":"ios_light","items":[{"id":"m1","role":"sent","sender":null,"text":"hi"}]})"},
        // Keys in any order and unknown keys (an object too) come out in
        // declaration order without them; a true typing_before is written.
        {R"({"items":[{"typing_before":true,"text":" t ","appear_tc":"00:00:01:00","sender":"Mia","role":"received","id":"a"}],
             "extra":{"nested":[1,2]},"theme":"neutral","fps":25,"kind":"message_notification","version":2})",
         R"({"version":2,"kind":"message_notification","fps":25,"theme":"neutral","items":[{"id":"a","role":"received","sender":"Mia","text":" t ","appear_tc":"00:00:01:00","typing_before":true}]})"},
        // An empty style and layout stay empty objects; nulls are absent.
        {R"({"version":1,"kind":"message_thread","fps":0,"anchor":null,"items":[],"style":{},"layout":{"align":null}})",
         R"({"version":1,"kind":"message_thread","fps":0,"theme":"ios_light","items":[],"style":{},"layout":{}})"},
        {R"({"version":1,"kind":"message_thread","fps":30,"items":[],"style":null})",
         R"({"version":1,"kind":"message_thread","fps":30,"theme":"ios_light","items":[]})"},
        // Every option set.
        {R"({"version":1,"kind":"message_thread","fps":30,"anchor":{"h":0.5,"w":0,"y":0.25,"x":0.1},"items":[],
             "style":{"font_scale":1.25,"meta_fg":"#fff","received_fg":"#000","received_bg":"#111","sent_fg":"#222","sent_bg":"#333"},
             "layout":{"spacing":1.5,"max_width":0.6,"align":"center"}})",
         R"({"version":1,"kind":"message_thread","fps":30,"anchor":{"x":0.1,"y":0.25,"w":0.0,"h":0.5},"theme":"ios_light","items":[],"style":{"sent_bg":"#333","sent_fg":"#222","received_bg":"#111","received_fg":"#000","meta_fg":"#fff","font_scale":1.25},"layout":{"align":"center","max_width":0.6,"spacing":1.5}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(round_trip(c.input), c.written) << c.input;
}

TEST(OverlaySpecJson, ReadingErrorsNameTheProblem) {
    struct Case {
        const char* input;
        const char* error;
    };
    const Case cases[] = {
        {R"({"version":1,"kind":"message_thread","fps":29.97,"items":[]})",
         "invalid type: floating point `29.97`, expected u32 at line 1 column 48"},
        {R"({"version":1,"kind":"message_thread","fps":-1,"items":[]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 45"},
        {R"({"version":1,"kind":"Message_Thread","fps":30,"items":[]})",
         "unknown variant `Message_Thread`, expected `message_thread` or `message_notification` at line 1 column 36"},
        // A theme that is present must be a name: null is refused like any
        // other value that is not one.
        {R"({"version":1,"kind":"message_thread","fps":30,"theme":null,"items":[]})",
         "expected value at line 1 column 55"},
        {R"({"version":1,"kind":"message_thread","fps":30,"items":[{"id":"a","role":"sent","text":"x","typing_before":null}]})",
         "invalid type: null, expected a boolean at line 1 column 110"},
        {R"({"version":1,"kind":"message_thread","kind":"message_thread","fps":30,"items":[]})",
         "duplicate field `kind` at line 1 column 43"},
        {R"({"version":1,"kind":"message_thread","fps":30,"anchor":{"x":0,"y":0,"w":1},"items":[]})",
         "missing field `h` at line 1 column 74"},
        {R"({"version":1,"kind":"message_thread","fps":30,"items":[]} x)", "trailing characters at line 1 column 59"},
        // A record may come as the array of its fields: here the first field
        // is the one that is wrong.
        {R"({"version":1,"kind":"message_thread","fps":30,"items":[],"style":[1]})",
         "invalid type: integer `1`, expected a string at line 1 column 67"},
        {R"("spec")", "invalid type: string \"spec\", expected struct OverlayTextSpec at line 1 column 6"},
        {R"({"version":1,"kind":"message_thread","fps":30,"items":[7]})",
         "invalid type: integer `7`, expected struct OverlayItem at line 1 column 56"},
        {R"({"version":1,"kind":"message_thread","fps":30,"items":[],"layout":"wide"})",
         "invalid type: string \"wide\", expected struct OverlayLayout at line 1 column 72"},
        {R"({"version":1,"kind":"message_thread","fps":30,"items":[],"anchor":true})",
         "invalid type: boolean `true`, expected struct OverlayAnchor at line 1 column 70"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(c.input), c.error) << c.input;
    // White space around the object is fine.
    EXPECT_EQ(read_error(" \n{\"version\":1,\"kind\":\"message_thread\",\"fps\":30,\"items\":[]}\n "), "read");
}

TEST(OverlaySpecJson, AValueTreeReadsLikeTheText) {
    const auto value = nlohmann::json::parse(
        R"({"version":1,"kind":"message_notification","fps":24,"items":[{"id":"n1","role":"received","text":"x"}]})");
    auto spec = read_spec_value(value);
    ASSERT_TRUE(spec) << spec.error().to_string();
    EXPECT_EQ(spec->kind, OverlayKind::MessageNotification);
    EXPECT_EQ(spec->theme, OverlayTheme::IosLight);
    auto wrong = read_spec_value(nlohmann::json::array());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().to_string(), "invalid length 0, expected struct OverlayTextSpec with 8 elements");
}

TEST(OverlaySpecJson, ToolArgumentsAndTheLayerResult) {
    auto args = read_create_text_overlay_args(
        R"({"clip_id":"6f1c0b1e-1111-4a4a-8b8b-000000000001","spec":{"version":1,"kind":"message_thread","fps":30,"items":[]}})");
    ASSERT_TRUE(args) << args.error().to_string();
    EXPECT_EQ(args->clip_id, "6f1c0b1e-1111-4a4a-8b8b-000000000001");
    auto missing = read_create_text_overlay_args(R"({"spec":{"version":1,"kind":"message_thread","fps":30,"items":[]}})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "missing field `clip_id` at line 1 column 66");
    auto not_object = read_create_text_overlay_args("[]");
    ASSERT_FALSE(not_object);
    EXPECT_NE(not_object.error().to_string().find("struct CreateTextOverlayArgs"), std::string::npos)
        << not_object.error().to_string();

    const OverlayLayerResult result{*utils::Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                    *utils::Uuid::parse("00000000-0000-4000-8000-000000000002"),
                                    *utils::Uuid::parse("00000000-0000-4000-8000-000000000003")};
    EXPECT_EQ(write_layer_result(result).value(),
              R"({"media_id":"00000000-0000-4000-8000-000000000001","clip_id":"00000000-0000-4000-8000-000000000002",)"
              R"("track_id":"00000000-0000-4000-8000-000000000003"})");
}

}  // namespace
}  // namespace tavik::overlay_layer
