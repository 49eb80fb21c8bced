#include <gtest/gtest.h>

#include "graphics/graphic_document_patch.hpp"

namespace tavik::graphic_document {
namespace {

// D = 4 s at 10 frames per second: frame 40 is the end.
constexpr std::string_view kOpen =
    R"(<html><body><div data-composition-id="c" data-width="100" data-height="50" data-duration="4" data-fps="10">)";
constexpr std::string_view kClose = "</div></body></html>";

std::string graphic(std::string_view body) { return std::string(kOpen) + std::string(body) + std::string(kClose); }

struct Case {
    const char* what;
    std::string body;     // inside the root
    std::string op;       // one operation, JSON
    std::string expected; // the new body, or the message when `fails`
    bool fails = false;
};

void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto op = read_op(c.op);
        ASSERT_TRUE(op.has_value()) << c.what << ": " << op.error();
        auto out = graphic_document::apply(graphic(c.body), {*op});
        if (c.fails) {
            ASSERT_FALSE(out.has_value()) << c.what << " gave " << *out;
            EXPECT_EQ(out.error(), c.expected) << c.what;
        } else {
            ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error();
            EXPECT_EQ(*out, graphic(c.expected)) << c.what;
        }
    }
}

TEST(GraphicPatchApply, ListIsAllOrNothing) {
    const std::string text = graphic(R"(<p id="t">a</p>)");
    EXPECT_EQ(graphic_document::apply(text, {}), text);
    EXPECT_EQ(graphic_document::apply("<p>no root</p>", {}).error(), "not a graphic document");
    auto ops = read_ops(R"([{"op":"set_text","element":"t","value":"b"},{"op":"set_text","element":"x","value":"c"}])");
    ASSERT_TRUE(ops.has_value());
    EXPECT_EQ(graphic_document::apply(text, *ops).error(), R"(the graphic has no element "x"; its elements are "t")");
    auto two = read_ops(R"([{"op":"set_text","element":"t","value":"b"},{"op":"set_style","element":"t","property":"color","value":"red"}])");
    EXPECT_EQ(graphic_document::apply(text, *two), graphic(R"(<p id="t" style="color: red">b</p>)"));
}

TEST(GraphicPatchApply, SetVariable) {
    const std::string num = R"(<b data-var="price" data-var-type="number">0</b>)";
    run({
        {"colour property wins over an element of the same name",
         R"(<style>:root { --brand: #000; }</style><i data-var="brand">x</i>)",
         R"({"op":"set_variable","name":"brand","value":"  #ff0000 "})",
         R"(<style>:root { --brand: #ff0000; }</style><i data-var="brand">x</i>)"},
        {"colour refused", R"(<style>:root{--brand:#000}</style>)",
         R"({"op":"set_variable","name":"brand","value":"red"})", R"("red" is not a color for --brand)", true},
        {"text escaped, not trimmed", R"(<i data-var="t">x</i>)", R"({"op":"set_variable","name":"t","value":" a<b "})",
         R"(<i data-var="t"> a&lt;b </i>)"},
        {"no variable", "", R"({"op":"set_variable","name":"t","value":"x"})", R"(the graphic has no variable "t")", true},
        {"more than text", R"(<i data-var="t">a<b>c</b></i>)", R"({"op":"set_variable","name":"t","value":"x"})",
         R"(variable "t" holds more than text)", true},
        {"number needs a source", num, R"({"op":"set_variable","name":"price","value":"5","source":"  "})",
         R"("price" is a number: name its source (the script line or the user))", true},
        {"number needs a digit", num, R"({"op":"set_variable","name":"price","value":"forty","source":"user: make it 40"})",
         R"("forty" is not a figure for "price")", true},
        {"user source stored trimmed", num, R"({"op":"set_variable","name":"price","value":"40","source":" user: make it 40 "})",
         R"(<b data-var="price" data-var-type="number" data-source="user: make it 40">40</b>)"},
        {"figure said by the script line", num,
         R"({"op":"set_variable","name":"price","value":"1,250","source":"script: Prices start at 1,250 dollars"})",
         R"(<b data-var="price" data-var-type="number" data-source="script: Prices start at 1,250 dollars">1,250</b>)"},
        {"figure not said by the script line", num,
         R"({"op":"set_variable","name":"price","value":"1,300","source":"script: Prices start at 1,250 dollars"})",
         "\"price\": the script line Prices start at 1,250 dollars does not say 1300 (\"1,300\"); quote the line that "
         "says it, or the user's words (user: \"\u2026\")",
         true},
        {"source ignored on a text variable", R"(<i data-var="t">x</i>)",
         R"({"op":"set_variable","name":"t","value":"y","source":"user"})", R"(<i data-var="t">y</i>)"},
    });
}

TEST(GraphicPatchApply, RetimeBeat) {
    const std::string beat = R"(<i data-beat="b" data-start="2" data-duration="3"></i>)";
    run({
        {"first retime keeps the authored times", beat,
         R"({"op":"retime_beat","beat":"b","start_secs":0.5,"duration_secs":1})",
         R"(<i data-beat="b" data-start="0.5" data-duration="1" data-authored-start="2" data-authored-duration="3"></i>)"},
        {"a later retime leaves them; no duration removes it",
         R"(<i data-beat="b" data-start="1" data-duration="1" data-authored-start="2"></i>)",
         R"({"op":"retime_beat","beat":"b","start_secs":1.25})",
         R"(<i data-beat="b" data-start="1.25" data-authored-start="2"></i>)"},
        {"whole graphic", R"(<i data-start="x" data-authored-start></i>)",
         R"({"op":"retime_beat","beat":"#1","start_secs":0,"duration_secs":4})",
         R"(<i data-start="0" data-authored-start data-duration="4"></i>)"},
        {"within the tolerance", R"(<i id="b" data-start="1"></i>)",
         R"({"op":"retime_beat","beat":"b","start_secs":2,"duration_secs":2.0000009})",
         R"(<i id="b" data-start="2" data-authored-start="1" data-duration="2.0000009"></i>)"},
        {"start at the end", beat, R"({"op":"retime_beat","beat":"b","start_secs":4})",
         "a beat stays inside the graphic's 0\u20134 s", true},
        {"zero duration", beat, R"({"op":"retime_beat","beat":"b","start_secs":1,"duration_secs":0})",
         "a beat stays inside the graphic's 0\u20134 s", true},
        {"negative start", beat, R"({"op":"retime_beat","beat":"b","start_secs":-1})",
         "a beat stays inside the graphic's 0\u20134 s", true},
        {"unknown beat", beat, R"({"op":"retime_beat","beat":"x","start_secs":1})",
         R"(the graphic has no beat "x"; its beats are "b")", true},
    });
}

TEST(GraphicPatchApply, SetAnchorAndTrack) {
    const std::string id = "3F2C0000-0000-4000-8000-000000000001";
    run({
        {"clip anchor in canonical form", R"(<i data-beat="b" data-start="0"></i>)",
         R"({"op":"set_anchor","beat":"b","anchor":" clip: )" + id + R"( @ 12.5 "})",
         R"(<i data-beat="b" data-start="0" data-anchor="clip:3f2c0000-0000-4000-8000-000000000001@12.500"></i>)"},
        {"word anchor", R"(<i data-beat="b" data-start="0" data-anchor="x"></i>)",
         R"({"op":"set_anchor","beat":"b","anchor":"word:{)" + id + R"(}#+4"})",
         R"(<i data-beat="b" data-start="0" data-anchor="word:3f2c0000-0000-4000-8000-000000000001#4"></i>)"},
        {"blank removes", R"(<i data-beat="b" data-start="0" data-anchor="x"></i>)",
         R"({"op":"set_anchor","beat":"b","anchor":"  "})", R"(<i data-beat="b" data-start="0"></i>)"},
        {"not an anchor", R"(<i data-beat="b" data-start="0"></i>)", R"({"op":"set_anchor","beat":"b","anchor":" word:x#1 "})",
         R"("word:x#1" is not an anchor: clip:<clip id>@<source seconds> or word:<cue id>#<word index>)", true},
        {"track set as received", R"(<i data-track="dot"></i>)",
         R"({"op":"set_track","track":"dot","clip_id":")" + id + R"(","points":"0.000,0.5000,0.5000"})",
         R"(<i data-track="dot" data-track-clip=")" + id + R"(" data-track-points="0.000,0.5000,0.5000"></i>)"},
        {"neither removes both", R"(<i data-track="dot" data-track-clip="c" data-track-points="p"></i>)",
         R"({"op":"set_track","track":"dot"})", R"(<i data-track="dot"></i>)"},
        {"only a clip", R"(<i data-track="dot"></i>)", R"({"op":"set_track","track":"dot","clip_id":")" + id + R"("})",
         R"(a track names its clip and its points ("dot"))", true},
        {"blank points", R"(<i data-track="dot"></i>)",
         R"({"op":"set_track","track":"dot","clip_id":")" + id + R"(","points":" "})",
         R"(a track names its clip and its points ("dot"))", true},
        {"bad clip id", R"(<i data-track="dot"></i>)", R"({"op":"set_track","track":"dot","clip_id":"c1","points":"p"})",
         R"("c1" is not a clip id)", true},
        {"no tracked element", "", R"({"op":"set_track","track":"dot"})", R"(the graphic has no tracked element "dot")",
         true},
    });
}

TEST(GraphicPatchApply, SetStyle) {
    run({
        {"normal form, name kept", R"(<p id="e" style="color:blue;margin:0">x</p>)",
         R"({"op":"set_style","element":"e","property":" Color ","value":" red "})",
         R"(<p id="e" style="color: red; margin: 0">x</p>)"},
        {"name case kept", R"(<p id="e" style="COLOR:blue">x</p>)",
         R"({"op":"set_style","element":"e","property":"color","value":"red"})", R"(<p id="e" style="COLOR: red">x</p>)"},
        {"appended", R"(<p id="e" style="a: url(x;y); b:'c;d'">x</p>)",
         R"j({"op":"set_style","element":"e","property":"background","value":"url(a;b)"})j",
         R"j(<p id="e" style="a: url(x;y); b: 'c;d'; background: url(a;b)">x</p>)j"},
        {"removing the last removes style", R"(<p id="e" style="color:blue;">x</p>)",
         R"({"op":"set_style","element":"e","property":"color"})", R"(<p id="e">x</p>)"},
        {"removing an absent one changes nothing", R"(<p id="e"  style='a:b'>x</p>)",
         R"({"op":"set_style","element":"e","property":"color"})", R"(<p id="e"  style='a:b'>x</p>)"},
        {"bad property", R"(<p id="e">x</p>)", R"({"op":"set_style","element":"e","property":"co lor","value":"red"})",
         R"("co lor" is not a CSS property)", true},
    });
    const std::string suffix =
        ": a `;`, brace, quote or bracket in it ends the declaration (inside a quoted string or url() they are fine)";
    for (std::string value : {"a;b", "'open", "(a", ")", "{", "   "}) {
        auto op = read_op(R"({"op":"set_style","element":"e","property":"Color","value":")" + value + "\"}");
        auto out = graphic_document::apply(graphic(R"(<p id="e">x</p>)"), {*op});
        ASSERT_FALSE(out.has_value()) << value;
        EXPECT_EQ(out.error(), "\"" + value + "\" is not a value for color" + suffix);
    }
}

TEST(GraphicPatchApply, SetTextAndAttribute) {
    run({
        {"plain text replaced", R"(<h1 id="t">Old &amp; gone</h1>)", R"({"op":"set_text","element":"#t","value":"A<B "})",
         R"(<h1 id="t">A&lt;B </h1>)"},
        {"inline markup kept", R"(<p id="t">Hello <b>World</b>!</p>)",
         R"({"op":"set_text","element":"t","value":"Hello Earth!"})", R"(<p id="t">Hello <b>Earth</b>!</p>)"},
        {"style element refused", R"(<style id="s">p{}</style>)", R"({"op":"set_text","element":"s","value":"x"})",
         R"("s" is not an inline text element)", true},
        {"block content refused", R"(<section id="s"><p>a</p></section>)",
         R"({"op":"set_text","element":"s","value":"x"})", R"("s" is not an editable text sentence)", true},
        {"image source", R"(<img id="i" src='old.png'>)",
         R"({"op":"set_attribute","element":"i","name":"src","value":"media/a b.png"})",
         R"(<img id="i" src="media/a b.png">)"},
        {"video source not editable", R"(<video id="v"></video>)",
         R"({"op":"set_attribute","element":"v","name":"src","value":"a.mp4"})",
         R"("src" is not an editable attribute of "v")", true},
        {"other attribute not editable", R"(<img id="i">)", R"({"op":"set_attribute","element":"i","name":"alt","value":"a"})",
         R"("alt" is not an editable attribute of "i")", true},
    });
    for (std::string path : {"../a.png", "/a.png", "a//b.png", "media:a.png", "a.png?x", "", "./a.png", "a/", "a\\\\b"}) {
        auto op = read_op(R"({"op":"set_attribute","element":"i","name":"src","value":")" + path + "\"}");
        ASSERT_TRUE(op.has_value()) << path;
        EXPECT_EQ(graphic_document::apply(graphic(R"(<img id="i">)"), {*op}).error(), "an image source must be a project-relative path")
            << path;
    }
}

TEST(GraphicPatchApply, MotionKeyframes) {
    const std::string key = R"({"op":"set_motion_keyframe","element":"e","property":")";
    run({
        {"first key", R"(<i id="e"></i>)", key + R"(opacity","frame":39,"value":"1.0"})",
         R"(<i id="e" data-tavik-motion="{&quot;tracks&quot;:{&quot;opacity&quot;:[{&quot;frame&quot;:39,&quot;value&quot;:&quot;1.0&quot;,&quot;easing&quot;:&quot;linear&quot;}]}}"></i>)"},
        {"frame at the end", R"(<i id="e"></i>)", key + R"(opacity","frame":40,"value":"1"})",
         "frame 40 is outside the graphic", true},
        {"opacity above 1", R"(<i id="e"></i>)", key + R"(opacity","frame":0,"value":"1.01"})",
         R"("1.01" is not a valid opacity motion value)", true},
        {"leading blank", R"(<i id="e"></i>)", key + R"(opacity","frame":0,"value":" 1"})",
         R"(" 1" is not a valid opacity motion value)", true},
        {"position needs two px tokens", R"(<i id="e"></i>)", key + R"(position","frame":0,"value":"10 px 20px"})",
         R"("10 px 20px" is not a valid position motion value)", true},
        {"unknown property", R"(<i id="e"></i>)", key + R"(blur","frame":0,"value":"1"})",
         R"("1" is not a valid blur motion value)", true},
        {"bad easing", R"(<i id="e"></i>)", key + R"(scale","frame":0,"value":"2","easing":"Linear"})",
         R"("Linear" is not a motion easing)", true},
        {"broken declaration", R"(<i id="e" data-tavik-motion="{"></i>)", key + R"(scale","frame":0,"value":"2"})",
         "invalid motion declaration: EOF while parsing an object at line 1 column 1", true},
    });
}

std::string motion_of(const std::string& text) {
    const std::string mark = "data-tavik-motion=\"";
    const auto at = text.find(mark);
    if (at == std::string::npos) return "";
    const auto end = text.find('"', at + mark.size());
    std::string raw = text.substr(at + mark.size(), end - at - mark.size());
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw.compare(i, 6, "&quot;") == 0) {
            out += '"';
            i += 5;
        } else {
            out += raw[i];
        }
    }
    return out;
}

std::expected<std::string, std::string> apply_json(const std::string& text, const std::string& ops) {
    auto list = read_ops(ops);
    if (!list) return std::unexpected(list.error());
    return graphic_document::apply(text, *list);
}

TEST(GraphicPatchApply, MotionKeyframeSequences) {
    const std::string text = graphic(R"(<i id="e"></i>)");
    auto keyed = apply_json(text, R"([
        ["set_motion_keyframe","e","scale",20,"2","ease-in"],
        ["set_motion_keyframe","e","opacity",10,"0.5"],
        ["set_motion_keyframe","e","opacity",0,"0"],
        ["set_motion_keyframe","e","opacity",10,"1","step"],
        ["set_motion_keyframe","e","position",5,"10px -20px"],
        ["set_motion_keyframe","e","rotation",5,"-720deg"]])");
    ASSERT_TRUE(keyed.has_value()) << keyed.error();
    EXPECT_EQ(motion_of(*keyed),
              R"({"tracks":{"opacity":[{"frame":0,"value":"0","easing":"linear"},{"frame":10,"value":"1","easing":"step"}],)"
              R"("position":[{"frame":5,"value":"10px -20px","easing":"linear"}],)"
              R"("rotation":[{"frame":5,"value":"-720deg","easing":"linear"}],)"
              R"("scale":[{"frame":20,"value":"2","easing":"ease-in"}]}})");

    auto moved = apply_json(*keyed, R"([["move_motion_keyframe","e","opacity",0,30],["move_motion_keyframe","e","scale",20,20]])");
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_NE(motion_of(*moved).find(R"("opacity":[{"frame":10,"value":"1","easing":"step"},{"frame":30,"value":"0")"),
              std::string::npos);
    EXPECT_EQ(apply_json(*keyed, R"([["move_motion_keyframe","e","opacity",0,10]])").error(),
              R"("opacity" already has a key at frame 10)");
    EXPECT_EQ(apply_json(*keyed, R"([["move_motion_keyframe","e","opacity",3,4]])").error(),
              R"("opacity" has no key at frame 3)");
    EXPECT_EQ(apply_json(*keyed, R"([["move_motion_keyframe","e","blur",3,4]])").error(), R"("blur" has no motion keys)");
    EXPECT_EQ(apply_json(*keyed, R"([["move_motion_keyframe","e","opacity",0,40]])").error(),
              "frame 40 is outside the graphic");

    auto deleted = apply_json(*keyed, R"([["delete_motion_keyframe","e","scale",20],["delete_motion_keyframe","e","position",5],
                                          ["delete_motion_keyframe","e","rotation",5],["delete_motion_keyframe","e","opacity",0]])");
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    EXPECT_EQ(motion_of(*deleted), R"({"tracks":{"opacity":[{"frame":10,"value":"1","easing":"step"}]}})");
    auto emptied = apply_json(*deleted, R"([["delete_motion_keyframe","e","opacity",10]])");
    EXPECT_EQ(emptied, text);  // the last key takes the declaration with it
    EXPECT_EQ(apply_json(*deleted, R"([["delete_motion_keyframe","e","opacity",11]])").error(),
              R"("opacity" has no key at frame 11)");
}

TEST(GraphicPatchApply, MotionPresets) {
    run({
        {"stagger must be shorter", R"(<i id="e"></i>)",
         R"(["set_motion_preset","e","enter","stagger",10,10,"linear"])",
         "stagger spacing must be shorter than the preset", true},
        {"bad phase", R"(<i id="e"></i>)", R"(["set_motion_preset","e","middle","fade",10,0,"linear"])",
         R"("middle" is not a motion phase)", true},
        {"bad preset", R"(<i id="e"></i>)", R"(["set_motion_preset","e","enter","spin",10,0,"linear"])",
         R"("spin" is not a motion preset)", true},
        {"zero frames", R"(<i id="e"></i>)", R"(["set_motion_preset","e","enter","fade",0,0,"linear"])",
         "preset duration must fit the composition", true},
        {"longer than the graphic", R"(<i id="e"></i>)", R"(["set_motion_preset","e","enter","fade",41,0,"linear"])",
         "preset duration must fit the composition", true},
        {"bad easing", R"(<i id="e"></i>)", R"(["set_motion_preset","e","enter","fade",40,0,"ease_in"])",
         R"("ease_in" is not a motion easing)", true},
        {"no address", R"(<i class="e" data-var="e"></i>)", R"(["set_motion_preset","e","enter","fade",10,0,"linear"])",
         "a preset element needs a data-el or id address", true},
        {"exit none without keys: no declaration, still a beat", R"(<i id="logo"></i>)",
         R"(["set_motion_preset","logo","exit","none",10,0,"linear"])",
         R"(<i id="logo" data-beat="logo" data-start="0" data-duration="4"></i>)"},
    });
    auto made = apply_json(graphic(R"(<i id="logo"></i>)"), R"([["set_motion_preset","logo","enter","stagger",10,9,"ease-in-out"]])");
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(motion_of(*made),
              R"({"tracks":{},"preset":{"enter":"stagger","exit":"none","enter_frames":10,"exit_frames":15,"stagger_frames":9,"easing":"ease-in-out"}})");
    EXPECT_NE(made->find(R"(data-beat="logo" data-start="0" data-duration="4")"), std::string::npos);
    // A beat already: only the declaration changes.
    auto again = apply_json(*made, R"([["set_motion_preset","logo","enter","none",5,0,"linear"]])");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, graphic(R"(<i id="logo" data-beat="logo" data-start="0" data-duration="4"></i>)"));
}

}  // namespace
}  // namespace tavik::graphic_document
