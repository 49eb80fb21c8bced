// `update_overlay_layer` on the fixture project, with a stand-in for the
// overlay drawing (the document's paragraph shows the overlay's text, and the
// layer state is that text read back); then the overlay's own layer state,
// resolution and redraw, and the commands that serve them to the page.

#include "overlay/overlay_layer_edit.hpp"

#include <gtest/gtest.h>

#include "graphics/graphic_document_elements.hpp"
#include "overlay/overlay_layer_document.hpp"
#include "overlay/overlay_layer_edit_json.hpp"
#include "overlay/overlay_layer_style.hpp"
#include "src/graphics/track/graphic_edit_fixture.hpp"

namespace tavik::overlay_layer_edit {
namespace {

using namespace graphic_edit::testing;
using Json = nlohmann::json;

// An overlay document: the root carries the overlay marker.
constexpr std::string_view kOverlay =
    R"(<html><body><div data-composition-id="c" data-width="100" data-height="50" data-duration="4" )"
    R"(data-overlay="a"><p id="t" data-el="tavik-el-1">a</p></div></body></html>)";

// The overlay document showing `overlay_text`, as the transaction leaves it (a
// person's edit marks the root).
std::string overlay_of(std::string_view overlay_text, bool user_edited) {
    std::string text(kOverlay);
    text.replace(text.find("data-overlay=\"a\""), 16, "data-overlay=\"" + std::string(overlay_text) + "\"");
    text.replace(text.find(">a</p>"), 6, ">" + std::string(overlay_text) + "</p>");
    return user_edited ? graphic_document::elements::mark_user_edited(text) : text;
}

// Puts the overlay text into the marker and the paragraph of the document.
graphic_edit::TextEdit stand_in_redraw(std::string overlay_text) {
    return [overlay_text](std::string_view text) -> Result<std::string> {
        const std::string marker = "data-overlay=\"";
        const std::size_t at = text.find(marker);
        if (at == std::string_view::npos) {
            return std::unexpected(TavikError::edit_rejected("this graphic is not a text overlay"));
        }
        std::string out(text);
        const std::size_t value = at + marker.size();
        out.replace(value, out.find('"', value) - value, overlay_text);
        const std::size_t from = out.find('>', out.find("<p ")) + 1;
        out.replace(from, out.find("</p>") - from, overlay_text);
        return out;
    };
}

struct LayerCall {
    utils::Uuid media_id;
    std::string text;
};

class UpdateOverlayLayer : public GraphicEditFixture {
protected:
    void SetUp() override {
        GraphicEditFixture::SetUp();
        write(graphic_path_, kOverlay);
    }

    LayerState layer_state(bool lose_overlay = false) {
        return [this, lose_overlay](const utils::Uuid& media_id,
                                 std::string_view text) -> Result<std::optional<ipc::JsonText>> {
            layer_calls_.push_back({media_id, std::string(text)});
            if (lose_overlay) return std::nullopt;
            const std::size_t from = text.find(">", text.find("<p ")) + 1;
            return ipc::JsonText{"{\"text\":\"" + std::string(text.substr(from, text.find("</p>") - from)) + "\"}"};
        };
    }

    Result<Json> update(const utils::Uuid& clip_id, std::string overlay_text, bool lose_overlay = false) {
        auto answer = runtime::block_on(
            update_overlay_layer(sessions_->main_session, clip_id, stand_in_redraw(std::move(overlay_text)),
                                 layer_state(lose_overlay)));
        if (!answer) return std::unexpected(std::move(answer.error()));
        return Json::parse(answer->text);
    }

    std::vector<LayerCall> layer_calls_;
};

TEST_F(UpdateOverlayLayer, RedrawsInPlaceAndAnswersTheNewLayer) {
    install(false);
    const auto result = update(kClipA, "b");
    ASSERT_TRUE(result) << result.error().to_string();
    std::vector<std::string> keys;
    for (const auto& [key, value] : result->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"edit", "layer"}));
    EXPECT_EQ((*result)["edit"]["forked"], false);
    EXPECT_EQ((*result)["edit"]["media_id"], kGraphic.to_string());
    EXPECT_EQ((*result)["layer"], Json({{"text", "b"}}));
    EXPECT_EQ(read(graphic_path_), overlay_of("b", true));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit Text Overlay"});
    EXPECT_EQ(hook_calls().size(), 1u);

    // The same overlay text again redraws the same document: nothing to record.
    const auto again = update(kClipA, "b");
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ((*again)["edit"]["forked"], false);
    EXPECT_EQ(undo_labels().size(), 1u);

    ok("undo", Json::object());
    EXPECT_EQ(read(graphic_path_), kOverlay);
}

TEST_F(UpdateOverlayLayer, ASharedOverlayIsForkedForTheClip) {
    install(true);
    const auto result = update(kClipB, "b");
    ASSERT_TRUE(result) << result.error().to_string();
    const fs::path copy = dir_ / "graphics" / "Title 2.html";
    const Json& edit = (*result)["edit"];
    EXPECT_EQ(edit["forked"], true);
    EXPECT_EQ(edit["media_items"].size(), 3u);
    EXPECT_EQ(edit["sequence"]["id"], kSequence.to_string());
    const types::ProjectState after = project();
    ASSERT_EQ(after.media_items.size(), 3u);
    EXPECT_EQ(edit["media_id"], after.media_items[2].id.to_string());
    // The layer describes the copy this clip now shows.
    ASSERT_EQ(layer_calls_.size(), 1u);
    EXPECT_EQ(layer_calls_[0].media_id, after.media_items[2].id);
    EXPECT_EQ(layer_calls_[0].text, overlay_of("b", true));
    EXPECT_EQ(read(copy), overlay_of("b", true));
    EXPECT_EQ(read(graphic_path_), kOverlay);

    ok("undo", Json::object());
    const types::ProjectState undone = project();
    EXPECT_EQ(undone.media_items.size(), 2u);
    EXPECT_EQ(undone.sequences[0].tracks[1].clips[1].get_if<types::clip::Clip>()->media_ref, kGraphic);
}

TEST_F(UpdateOverlayLayer, Refusals) {
    install(false);
    struct Case {
        const char* name;
        utils::Uuid clip;
        std::string error;
    };
    const Case cases[] = {
        {"unknown clip", id(77), "Edit rejected: no clip " + id(77).to_string() + " on a timeline"},
        {"a video clip", kVideoClip, "Edit rejected: clip " + kVideoClip.to_string() + " does not show a graphic"},
    };
    for (const auto& c : cases) {
        const auto result = update(c.clip, "b");
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    }
    // A graphic that is no overlay: the redraw's refusal, unchanged.
    write(graphic_path_, kText);
    const auto plain = update(kClipA, "b");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().to_string(), "Edit rejected: this graphic is not a text overlay");
    EXPECT_EQ(read(graphic_path_), kText);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(layer_calls_.empty());

    // A redrawn document that is no overlay any more: the edit stays, the answer fails.
    write(graphic_path_, kOverlay);
    const auto lost = update(kClipA, "c", true);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().to_string(), "Internal error: the redrawn overlay lost its spec");
    EXPECT_EQ(read(graphic_path_), overlay_of("c", true));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit Text Overlay"});
}

// ---- the overlay layer state and redraw ---------------------------------------

namespace ol = overlay_layer;
namespace doc = overlay_layer_document;

// A thread of two received messages at 30 fps, without anchor, style or
// layout.
ol::OverlayTextSpec thread_spec() {
    auto spec = ol::read_spec(R"({"version":1,"kind":"message_thread","fps":30,"items":[
        {"id":"m1","role":"received","sender":"Ana","text":"Hi there"},
        {"id":"m2","role":"sent","text":"On my way"}]})");
    EXPECT_TRUE(spec) << spec.error().to_string();
    return *spec;
}

const doc::OverlayCanvas kFrame{4, 1920, 1080};

std::string overlay_document(const ol::OverlayTextSpec& spec, doc::OverlayCanvas frame = kFrame) {
    auto text = doc::document(spec, frame);
    EXPECT_TRUE(text) << text.error().to_string();
    return text ? *text : std::string();
}

TEST(OverlayResolve, FillsEveryOptionalValueForTheFrame) {
    const auto spec = thread_spec();
    const auto resolved = resolve(spec, kFrame);
    ASSERT_TRUE(resolved) << resolved.error().to_string();
    // The wide frame's default thread box.
    EXPECT_EQ(resolved->anchor, doc::default_box(ol::OverlayKind::MessageThread, 1920.0 / 1080.0));
    EXPECT_EQ(resolved->anchor, (ol::OverlayAnchor{0.54, 0.14, 0.4, 0.78}));
    EXPECT_EQ(resolved->layout.align, ol::OverlayAlign::Auto);
    EXPECT_EQ(resolved->layout.spacing, 1.0);
    // 0.4 × 1920 = 768 px, × 0.82 = 629.76, drawn as 630 px.
    EXPECT_EQ(resolved->layout.max_width, 630.0 / 1920.0);
    EXPECT_EQ(resolved->style, overlay_layer_style::resolved_style(spec));
    EXPECT_TRUE(resolved->style.sent_bg && resolved->style.received_fg && resolved->style.meta_fg);
    EXPECT_EQ(resolved->style.font_scale, 1.0);
    // Half a second in, then 1.4 s later.
    EXPECT_EQ(resolved->appear_tc, (std::vector<std::string>{"00:00:00:15", "00:00:01:27"}));
    EXPECT_EQ(resolved->width, 1920u);
    EXPECT_EQ(resolved->height, 1080u);
    EXPECT_EQ(resolved->duration_secs, 4.0);

    // Set values are kept, also values the generator would refuse.
    auto styled = spec;
    styled.layout = ol::OverlayLayout{ol::OverlayAlign::Left, 0.5, 1.5};
    styled.style = ol::OverlayStyle{};
    styled.style->font_scale = 9;
    const auto kept = resolve(styled, kFrame);
    ASSERT_TRUE(kept) << kept.error().to_string();
    EXPECT_EQ(kept->layout, styled.layout);
    EXPECT_EQ(kept->style.font_scale, 9.0);

    // Only the timing is checked.
    auto late = spec;
    late.items[0].appear_tc = "00:00:05:00";
    const auto refused = resolve(late, kFrame);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Agent tool rejected: item m1 appears at 00:00:05:00, after the clip ends at 00:00:04:00");
}

TEST(OverlayLayerState, ReadsTheSpecBackAndRedrawsInTheSameFrame) {
    const auto spec = thread_spec();
    const std::string text = overlay_document(spec, {3.5, 1080, 1920});
    const auto state = layer_state(kGraphic, text);
    ASSERT_TRUE(state) << state.error().to_string();
    ASSERT_TRUE(*state);
    EXPECT_EQ((*state)->media_id, kGraphic);
    EXPECT_EQ((*state)->spec, spec);
    EXPECT_EQ((*state)->resolved.width, 1080u);
    EXPECT_EQ((*state)->resolved.height, 1920u);
    EXPECT_EQ((*state)->resolved.duration_secs, 3.5);

    auto dark = spec;
    dark.theme = ol::OverlayTheme::IosDark;
    const auto redrawn = redraw(text, dark);
    ASSERT_TRUE(redrawn) << redrawn.error().to_string();
    EXPECT_EQ(*redrawn, overlay_document(dark, {3.5, 1080, 1920}));
    const auto after = layer_state(kGraphic, *redrawn);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->spec.theme, ol::OverlayTheme::IosDark);
    EXPECT_EQ((*after)->resolved.width, 1080u);
    EXPECT_EQ((*after)->resolved.duration_secs, 3.5);

    // The JSON form: keys in order, the state's three parts.
    auto written = json::to_text(**after);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->find(R"({"media_id":")"), 0u) << *written;
    EXPECT_LT(written->find(R"("spec":)"), written->find(R"("resolved":{"anchor":)"));
    EXPECT_NE(written->find(R"("layout":{"align":"auto","max_width":)"), std::string::npos) << *written;
    EXPECT_NE(written->find(R"("width":1080,"height":1920,"duration_secs":3.5}})"), std::string::npos) << *written;
}

TEST(OverlayLayerState, DocumentsThatAreNoOverlays) {
    const auto spec = thread_spec();
    // A graphic without the overlay's description or markup is no overlay.
    const auto plain = layer_state(kGraphic, kText);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(*plain);
    const auto redraw_plain = redraw(kText, spec);
    ASSERT_FALSE(redraw_plain);
    EXPECT_EQ(redraw_plain.error().to_string(), "Edit rejected: this graphic is not a text overlay");

    // An overlay turned into an editable graphic is no overlay any more.
    std::string editable = overlay_document(spec);
    editable.replace(editable.find("</head>"), 7, R"(<meta name="tavik-graphic-editable"></head>)");
    const auto redraw_editable = redraw(editable, spec);
    ASSERT_FALSE(redraw_editable);
    EXPECT_EQ(redraw_editable.error().to_string(), "Edit rejected: this graphic is not a text overlay");

    // The description is there but the root lost its frame.
    std::string frameless = overlay_document(spec);
    frameless.erase(frameless.find(R"( data-width="1920")"), 18);
    for (const auto& result : {layer_state(kGraphic, frameless).error(), redraw(frameless, spec).error()}) {
        EXPECT_EQ(result.to_string(), "Edit rejected: not a graphic document");
    }
}

// The commands of overlay layer state on the fixture project, whose graphic
// file holds a real overlay document.
class OverlayLayerCommands : public GraphicEditFixture {
protected:
    void SetUp() override {
        GraphicEditFixture::SetUp();
        auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        write(graphic_path_, overlay_document(thread_spec()));
    }
};

TEST_F(OverlayLayerCommands, GetOverlayLayerAnswersTheStateOrNull) {
    install(false);
    const Json state = ok("get_overlay_layer", {{"clipId", kClipA.to_string()}});
    EXPECT_EQ(state["media_id"], kGraphic.to_string());
    EXPECT_EQ(state["spec"]["items"][1]["text"], "On my way");
    EXPECT_EQ(state["resolved"]["appear_tc"], Json::array({"00:00:00:15", "00:00:01:27"}));
    EXPECT_EQ(state["resolved"]["width"], 1920);

    write(graphic_path_, kText);
    EXPECT_EQ(call("get_overlay_layer", {{"clipId", kClipA.to_string()}}), "json:null");

    // A text clip is no media clip.
    types::ProjectState project_with_text = project();
    types::clip::TextClip title;
    title.id = id(14);
    title.track_id = id(30);
    title.timeline_in = secs(10);
    title.timeline_out = secs(12);
    project_with_text.sequences[0].tracks[1].clips.emplace_back(title);
    set_project(project_with_text);
    EXPECT_EQ(refused("get_overlay_layer", {{"clipId", id(14).to_string()}}),
              "EditRejected: no clip " + id(14).to_string() + " on a timeline");
    EXPECT_EQ(refused("get_overlay_layer", {{"clipId", kVideoClip.to_string()}}),
              "EditRejected: clip " + kVideoClip.to_string() + " does not show a graphic");
    // A malformed id is the argument reader's refusal.
    EXPECT_TRUE(call("get_overlay_layer", {{"clipId", "x"}}).starts_with("error:\""));
}

TEST_F(OverlayLayerCommands, ResolveOverlaySpecChecksTheFrame) {
    const Json spec = Json::parse(*ol::write_spec(thread_spec()));
    const Json resolved = ok("resolve_overlay_spec", {{"spec", spec}, {"width", 1920}, {"height", 1080}, {"durationSecs", 4}});
    EXPECT_EQ(resolved["layout"]["align"], "auto");
    EXPECT_EQ(resolved["anchor"], Json({{"x", 0.54}, {"y", 0.14}, {"w", 0.4}, {"h", 0.78}}));
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        double duration;
        std::string error;
    };
    const Case cases[] = {
        {0, 1080, 5, "an overlay frame must have a size and a length, got 0x1080 for 5s"},
        {1920, 0, 2.5, "an overlay frame must have a size and a length, got 1920x0 for 2.5s"},
        {1920, 1080, 0, "an overlay frame must have a size and a length, got 1920x1080 for 0s"},
        {1920, 1080, -1, "an overlay frame must have a size and a length, got 1920x1080 for -1s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refused("resolve_overlay_spec",
                          {{"spec", spec}, {"width", c.width}, {"height", c.height}, {"durationSecs", c.duration}}),
                  "EditRejected: " + c.error);
    }
}

TEST_F(OverlayLayerCommands, UpdateOverlayLayerRedrawsTheDocumentFromTheEditedSpec) {
    install(false);
    auto dark = thread_spec();
    dark.theme = ol::OverlayTheme::IosDark;
    const Json spec = Json::parse(*ol::write_spec(dark));
    const Json result = ok("update_overlay_layer", {{"clipId", kClipA.to_string()}, {"spec", spec}});
    EXPECT_EQ(result["edit"]["media_id"], kGraphic.to_string());
    EXPECT_EQ(result["layer"]["spec"]["theme"], "ios_dark");
    EXPECT_EQ(result["layer"]["resolved"]["width"], 1920);
    EXPECT_EQ(result["layer"]["resolved"]["duration_secs"], 4);
    EXPECT_NE(read(graphic_path_).find(R"(class="ios_dark")"), std::string::npos);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit Text Overlay"});
    ok("undo", Json::object());
    EXPECT_EQ(read(graphic_path_), overlay_document(thread_spec()));

    write(graphic_path_, kText);
    EXPECT_EQ(refused("update_overlay_layer", {{"clipId", kClipA.to_string()}, {"spec", spec}}),
              "EditRejected: this graphic is not a text overlay");
    EXPECT_EQ(read(graphic_path_), kText);
}

}  // namespace
}  // namespace tavik::overlay_layer_edit
