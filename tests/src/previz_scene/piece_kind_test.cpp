// The 26 kinds of set piece: their written names, the list handed to the
// agent, and the sets of kinds the rules ask about.

#include "previz_scene/piece_kind.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "previz_scene/set_piece.hpp"

namespace tavik::previz_scene {
namespace {

TEST(PieceKind, NamesAndTheListOfAll) {
    const nlohmann::json all = all_kinds_json();
    ASSERT_EQ(all.size(), 26u);
    EXPECT_EQ(all.front(), "box");
    EXPECT_EQ(all.back(), "cart");
    EXPECT_EQ(all[11], "motorcycle");
    EXPECT_EQ(all[18], "streetlight");
    for (std::size_t i = 0; i < kAllPieceKinds.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kAllPieceKinds[i]), i);
        auto read = json::from_text<PieceKind>("\"" + std::string(kind_name(kAllPieceKinds[i])) + "\"");
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, kAllPieceKinds[i]);
    }
    for (const char* wrong : {R"("Table")", R"("TABLE")", R"("street light")", R"("motor cycle")", "3"}) {
        auto read = json::from_text<PieceKind>(wrong);
        ASSERT_FALSE(read) << wrong;
    }
    EXPECT_TRUE(json::from_text<PieceKind>(R"("Table")")
                    .error()
                    .message()
                    .starts_with("unknown variant `Table`, expected one of `box`, `table`, `chair`"));
}

TEST(PieceKind, SetsTheRulesAskAbout) {
    for (PieceKind k : kAllPieceKinds) {
        SCOPED_TRACE(std::string(kind_name(k)));
        EXPECT_EQ(is_vehicle(k), k == PieceKind::Motorcycle || k == PieceKind::Car);
        EXPECT_EQ(is_plain_kind(k), k == PieceKind::Box);
        EXPECT_EQ(is_pushed_when_held(k), k == PieceKind::Cart);
    }
    int floor = 0;
    for (PieceKind k : kAllPieceKinds) floor += is_floor_kind(k);
    EXPECT_EQ(floor, 7);
    EXPECT_TRUE(is_floor_kind(PieceKind::Door));
    EXPECT_FALSE(is_floor_kind(PieceKind::Window));
    EXPECT_FALSE(is_vehicle(PieceKind::Drone));
}

TEST(PieceKind, ABoxIsWrittenWithoutItsKind) {
    auto piece = json::from_text<SetPiece>(R"({"id":"p","name":"P","kind":"box","position":[0,0,0],"size":[1,1,1]})");
    ASSERT_TRUE(piece);
    const std::string text = *json::to_text(*piece);
    EXPECT_EQ(text.find("\"kind\""), std::string::npos) << text;
    auto back = json::from_text<SetPiece>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, PieceKind::Box);
}

}  // namespace
}  // namespace tavik::previz_scene
