#include <gtest/gtest.h>

#include "graphics/graphic_document_patch.hpp"

namespace tavik::graphic_document {
namespace {

TEST(GraphicPatchRead, ObjectAndArrayForms) {
    auto text = read_op(R"({"element":"t","extra":1,"value":"Hi","op":"set_text"})");
    ASSERT_TRUE(text.has_value()) << text.error();
    const auto* set_text = std::get_if<patch::SetText>(&*text);
    ASSERT_NE(set_text, nullptr);
    EXPECT_EQ(set_text->element, "t");
    EXPECT_EQ(set_text->value, "Hi");

    auto variable = read_op(R"(["set_variable","n","5"])");
    ASSERT_TRUE(variable.has_value()) << variable.error();
    EXPECT_EQ(std::get<patch::SetVariable>(*variable).source, std::nullopt);

    auto retime = read_op(R"({"op":"retime_beat","beat":"b","start_secs":2,"duration_secs":null})");
    ASSERT_TRUE(retime.has_value()) << retime.error();
    EXPECT_EQ(std::get<patch::RetimeBeat>(*retime).start_secs, 2.0);
    EXPECT_EQ(std::get<patch::RetimeBeat>(*retime).duration_secs, std::nullopt);

    auto frame0 = read_op(R"({"op":"set_motion_keyframe","element":"e","property":"opacity","frame":0,"value":"1"})");
    ASSERT_TRUE(frame0.has_value()) << frame0.error();
    EXPECT_EQ(std::get<patch::SetMotionKeyframe>(*frame0).easing, std::nullopt);

    auto list = read_ops(R"([{"op":"set_text","element":"a","value":"b"},["set_anchor","b"]])");
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(list->size(), 2u);
    EXPECT_TRUE(read_ops("[]").has_value());
}

TEST(GraphicPatchRead, Refusals) {
    const std::string tags =
        "unknown variant `Set_text`, expected one of `set_variable`, `retime_beat`, `set_anchor`, `set_track`, "
        "`set_style`, `set_text`, `set_attribute`, `set_motion_keyframe`, `move_motion_keyframe`, "
        "`delete_motion_keyframe`, `set_motion_preset`";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"element":"a","value":"b"})", "missing field `op`"},
        {R"({"op":"Set_text","element":"a","value":"b"})", tags},
        {R"({"op":"set_text","element":"a"})", "missing field `value`"},
        {R"({"op":"set_text","element":"a","value":"b","value":"c"})", "duplicate field `value`"},
        {R"(["set_variable"])", "invalid length 0, expected struct variant GraphicPatchOp::SetVariable"},
        {R"(["set_anchor","b","x","y"])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"op":"set_motion_keyframe","element":"e","property":"opacity","frame":1.5,"value":"1"})", "invalid type"},
        {R"({"op":"set_motion_keyframe","element":"e","property":"opacity","frame":-1,"value":"1"})", "invalid"},
        {R"({"op":"set_motion_preset","element":"e","phase":"enter","preset":"fade","duration_frames":1,"stagger_frames":0})",
         "missing field `easing`"},
        {R"({"op":"set_text","element":5,"value":"b"})", "invalid type"},
        {R"("set_text")", "internally tagged enum GraphicPatchOp"},
    };
    for (const auto& [json, message] : cases) {
        auto op = read_op(json);
        ASSERT_FALSE(op.has_value()) << json;
        EXPECT_NE(op.error().find(message), std::string::npos) << json << " -> " << op.error();
    }
    auto list = read_ops(R"([{"op":"set_text","element":"a","value":"b"},{"op":"nope"}])");
    EXPECT_FALSE(list.has_value());
}

}  // namespace
}  // namespace tavik::graphic_document
