// `update_overlay_layer` on the fixture project, with a stand-in for the
// overlay drawing: the document's paragraph shows the overlay's text, and the
// layer state is that text read back.

#include "overlay_layer_edit.hpp"

#include <gtest/gtest.h>

#include "graphic_document_elements.hpp"
#include "src/graphic_edit_fixture.hpp"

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
graphic_edit::TextEdit redraw(std::string overlay_text) {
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
            update_overlay_layer(sessions_->main_session, clip_id, redraw(std::move(overlay_text)), layer_state(lose_overlay)));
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

// The command waits for the overlay code's drawing: until that binds it, the
// registry answers for it.
TEST_F(UpdateOverlayLayer, TheCommandIsNotAvailableYet) {
    install(false);
    const std::string got = refused("update_overlay_layer", {{"clipId", kClipA.to_string()}, {"spec", Json::object()}});
    EXPECT_TRUE(got.starts_with("Internal: command `update_overlay_layer` is not available yet")) << got;
}

}  // namespace
}  // namespace tavik::overlay_layer_edit
