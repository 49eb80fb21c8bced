// Grounding notes (which pieces float above or sink into what should carry
// them, word for word) and the order of a scene's cameras.

#include "previz_scene/grounding.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "previz_scene/camera_order.hpp"

namespace tavik::previz_scene {
namespace {

SetPiece piece(std::string id, std::string name, PieceKind kind, Vec3 position, Vec3 size, double rotation_y = 0) {
    SetPiece p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = kind;
    p.position = position;
    p.size = size;
    p.rotation_y = rotation_y;
    return p;
}

SetPiece box_at(double y) { return piece("b1", "Box", PieceKind::Box, {0, y, 0}, {0.5, 0.5, 0.5}); }
SetPiece table() { return piece("t1", "Table", PieceKind::Table, {0, 0, 0}, {1.2, 0.75, 0.8}); }
SetPiece cup_at(double y) { return piece("cup1", "Cup", PieceKind::Cup, {0.1, y, 0.1}, {0.08, 0.1, 0.08}); }

std::string floats(const std::string& id, const std::string& gap, const std::string& support, const std::string& top) {
    return id + " floats " + gap + " m above " + support + " (its top at " + top + " m): set its position y to " + top +
           ", or put what holds it under it";
}
std::string sinks(const std::string& id, const std::string& depth, const std::string& support, const std::string& top) {
    return id + " sinks " + depth + " m into " + support + " (its top at " + top + " m): set its position y to " + top;
}

TEST(Grounding, NotesWordForWord) {
    SetPiece with_physics = box_at(1);
    with_physics.physics = PiecePhysics{};
    SetPiece keyed = box_at(1);
    keyed.marks = std::vector<PieceMark>{PieceMark{}};
    SetPiece unkeyed = box_at(0.35);
    unkeyed.marks = std::vector<PieceMark>{};
    const SetPiece ramp = piece("r1", "Ramp", PieceKind::Ramp, {0, 0, 0}, {4, 1, 2});
    const SetPiece hill = piece("h1", "Hill", PieceKind::Hill, {0, 0, 0}, {10, 3, 10});
    const SetPiece counter = piece("k1", "Counter", PieceKind::Counter, {0, 0, 0}, {2, 1, 0.6});
    SetPiece crate_a = piece("ca", "Crate A", PieceKind::Box, {0, 0, 0}, {1, 0.5, 1});
    SetPiece crate_b = piece("cb", "Crate B", PieceKind::Box, {0, 0, 0}, {1, 0.5, 1});

    struct Case {
        const char* name;
        std::vector<SetPiece> set;
        std::vector<SetPiece> slopes;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {"a lone box above the floor", {box_at(0.35)}, {}, {floats("b1", "0.35", "the floor", "0.00")}},
        {"a box on the floor", {box_at(0.01)}, {}, {}},
        {"a box in the floor", {box_at(-0.1)}, {}, {sinks("b1", "0.10", "the floor", "0.00")}},
        {"a cup above its table", {table(), cup_at(0.80)}, {}, {floats("cup1", "0.05", "Table", "0.75")}},
        {"a cup in its table", {table(), cup_at(0.70)}, {}, {sinks("cup1", "0.05", "Table", "0.75")}},
        {"a cup on its table", {table(), cup_at(0.76)}, {}, {}},
        {"a table turned under a cup", {piece("t1", "Table", PieceKind::Table, {0, 0, 0}, {2, 0.75, 0.4}, 90),
                                        piece("cup1", "Cup", PieceKind::Cup, {0, 0.8, 0.8}, {0.08, 0.1, 0.08})},
         {}, {floats("cup1", "0.05", "Table", "0.75")}},
        {"a table not turned", {piece("t1", "Table", PieceKind::Table, {0, 0, 0}, {2, 0.75, 0.4}),
                                piece("cup1", "Cup", PieceKind::Cup, {0, 0.8, 0.8}, {0.08, 0.1, 0.08})},
         {}, {floats("cup1", "0.80", "the floor", "0.00")}},
        {"a hung box, a lamp, a window, a drone",
         {box_at(2.0), piece("l1", "Lamp", PieceKind::Lamp, {3, 1, 0}, {0.2, 0.2, 0.2}),
          piece("w1", "Window", PieceKind::Window, {6, 1, 0}, {1, 1, 0.1}),
          piece("dr1", "Drone", PieceKind::Drone, {9, 5, 0}, {0.3, 0.1, 0.3})},
         {}, {}},
        {"a box just under the hanging height", {box_at(1.99)}, {}, {floats("b1", "1.99", "the floor", "0.00")}},
        {"physics and keyed marks", {with_physics, keyed}, {}, {}},
        {"an empty list of marks", {unkeyed}, {}, {floats("b1", "0.35", "the floor", "0.00")}},
        // Standing above the slope's highest point, so only the slope rule
        // keeps it from a note.
        {"a box on a ramp", {ramp, box_at(0.9)}, {ramp}, {}},
        {"a box on a hill", {hill, box_at(2.9)}, {hill}, {}},
        {"a ramp the caller did not name", {ramp, box_at(0.9)}, {}, {sinks("b1", "0.10", "Ramp", "1.00")}},
        {"a chair tucked at a counter",
         {counter, piece("ch1", "Chair", PieceKind::Chair, {0, 0.05, 0.58}, {0.5, 0.9, 0.5})}, {}, {}},
        {"a chair a step from the counter",
         {counter, piece("ch1", "Chair", PieceKind::Chair, {0, 0.05, 0.7}, {0.5, 0.9, 0.5})}, {},
         {floats("ch1", "0.05", "the floor", "0.00")}},
        {"a chair under a table", {table(), piece("ch1", "Chair", PieceKind::Chair, {0, 0.05, 0}, {0.4, 0.7, 0.4})},
         {}, {}},
        {"two supports of equal tops", {crate_a, crate_b, cup_at(0.6)}, {},
         {floats("cup1", "0.10", "Crate A", "0.50")}},
        {"a tall piece beside a table's top",
         {table(), piece("p1", "Post", PieceKind::Box, {0.2, 0.35, 0.1}, {0.3, 0.5, 0.3})}, {},
         {floats("p1", "0.35", "the floor", "0.00")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grounding(c.set, c.slopes), c.notes) << c.name;
    }
}

TEST(CameraOrder, StableByStartUnderTheTotalOrder) {
    auto camera = [](const char* id, double in) {
        Camera c;
        c.id = id;
        c.in = in;
        return c;
    };
    auto ids = [](const std::vector<Camera>& cameras) {
        std::vector<std::string> out;
        for (const Camera& c : cameras) out.push_back(c.id);
        return out;
    };
    EXPECT_EQ(ids(camera_order({camera("four", 4), camera("zero", 0), camera("four again", 4), camera("two", 2)})),
              (std::vector<std::string>{"zero", "two", "four", "four again"}));
    EXPECT_EQ(ids(camera_order({camera("plus", 0.0), camera("minus", -0.0), camera("early", -1)})),
              (std::vector<std::string>{"early", "minus", "plus"}));
}

}  // namespace
}  // namespace tavik::previz_scene
