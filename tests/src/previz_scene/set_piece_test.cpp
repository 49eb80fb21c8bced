// Set pieces and made pieces: defaults written always or only when not
// default, absent kept apart from false, 0 and [], the array form's
// lengths, the floor distance, and the size filling of older documents.

#include "previz_scene/set_piece.hpp"

#include <cmath>

#include "src/previz_scene/record_cases.hpp"

namespace tavik::previz_scene {
namespace {

using testing::check_record_case;
using testing::RecordCase;

TEST(SetPiece, ReadAndWritten) {
    const RecordCase cases[] = {
        {R"({"id":"t1","name":"Table","position":[0,0,0],"size":[1.2,0.75,0.8]})",
         R"({"id":"t1","name":"Table","position":[0.0,0.0,0.0],"size":[1.2,0.75,0.8],"rotationY":0.0,"shade":0.7})",
         R"({"id":"t1","name":"Table","position":[0.0,0.0,0.0],"rotationY":0.0,"shade":0.7,"size":[1.2,0.75,0.8]})"},
        // An explicit box is not written back; any other kind right after "name".
        {R"({"id":"t1","name":"T","kind":"box","position":[0,0,0],"size":[1,1,1]})",
         R"({"id":"t1","name":"T","position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0],"rotationY":0.0,"shade":0.7})",
         R"({"id":"t1","name":"T","position":[0.0,0.0,0.0],"rotationY":0.0,"shade":0.7,"size":[1.0,1.0,1.0]})"},
        {R"({"kind":{"table":null},"id":"t1","name":"T","position":[0,0,0],"size":[1,1,1],"pitch":0,"parts":[],"record":false,"marks":[],"held":[],"underWay":{}})",
         R"({"id":"t1","name":"T","kind":"table","position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0],"rotationY":0.0,"pitch":0.0,"parts":[],"shade":0.7,"record":false,"marks":[],"underWay":{},"held":[]})",
         R"({"held":[],"id":"t1","kind":"table","marks":[],"name":"T","parts":[],"pitch":0.0,"position":[0.0,0.0,0.0],"record":false,"rotationY":0.0,"shade":0.7,"size":[1.0,1.0,1.0],"underWay":{}})"},
        // null gives absent for the optional members.
        {R"({"id":"a","name":"A","position":[1,0.5,2],"size":[1,1,1],"parts":null,"record":null,"color":null,"group":null})",
         R"({"id":"a","name":"A","position":[1.0,0.5,2.0],"size":[1.0,1.0,1.0],"rotationY":0.0,"shade":0.7})",
         R"({"id":"a","name":"A","position":[1.0,0.5,2.0],"rotationY":0.0,"shade":0.7,"size":[1.0,1.0,1.0]})"},
        {R"({"id":"a","name":"A","position":[0,0,0],"size":[1,1,1],"group":"g","axis":"x","shape":"cone","wheelie":{"start":0,"end":1},"color":"#aabbcc","glassOpacity":0.5,"visible":{"start":1},"physics":{"start":0,"mass":1}})",
         R"({"id":"a","name":"A","position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0],"rotationY":0.0,"shade":0.7,"color":"#aabbcc","wheelie":{"start":0.0,"end":1.0},"physics":{"start":0.0,"mass":1.0},"glassOpacity":0.5,"visible":{"start":1.0},"shape":"cone","axis":"x","group":"g"})",
         R"({"axis":"x","color":"#aabbcc","glassOpacity":0.5,"group":"g","id":"a","name":"A","physics":{"mass":1.0,"start":0.0},"position":[0.0,0.0,0.0],"rotationY":0.0,"shade":0.7,"shape":"cone","size":[1.0,1.0,1.0],"visible":{"start":1.0},"wheelie":{"end":1.0,"start":0.0}})"},
        {R"(["t1","Table","table",[0,0,0],[1.2,0.75,0.8]])",
         R"({"id":"t1","name":"Table","kind":"table","position":[0.0,0.0,0.0],"size":[1.2,0.75,0.8],"rotationY":0.0,"shade":0.7})",
         R"({"id":"t1","kind":"table","name":"Table","position":[0.0,0.0,0.0],"rotationY":0.0,"shade":0.7,"size":[1.2,0.75,0.8]})"},
        {R"(["t1","Table"])", nullptr, nullptr, "invalid length 3, expected struct SetPiece with 22 elements"},
        {R"(["t1"])", nullptr, nullptr, "invalid length 1, expected struct SetPiece with 22 elements"},
        {R"(["a","A","box",[0,0,0],[1,1,1],0,null,null,null,0.7,null,null,null,null,null,null,null,null,null,null,null,null,0])",
         nullptr, nullptr, "invalid length 23, expected fewer elements in array", "trailing characters"},
        {R"({"id":"a","name":"A"})", nullptr, nullptr, "missing field `position`"},
        {R"({"id":"a","name":"A","position":[0,0,0]})", nullptr, nullptr, "missing field `size`"},
        {R"({"id":"a","name":"A","kind":"desk","position":[0,0,0],"size":[1,1,1]})", nullptr, nullptr,
         "unknown variant `desk`, expected one of `box`, `table`, `chair`, `sofa`, `counter`, `door`, "
         "`window`, `shelf`, `plant`, `lamp`, `cup`, `motorcycle`, `car`, `ramp`, `drone`, `hill`, "
         "`building`, `tree`, `streetlight`, `fence`, `water`, `stall`, `sign`, `festoon`, `crowd`, `cart`"},
        {R"({"id":"a","name":"A","rotationY":null,"position":[0,0,0],"size":[1,1,1]})", nullptr, nullptr,
         "invalid type: null, expected f64"},
        {R"({"id":"a","name":"A","position":[1,2],"size":[1,1,1]})", nullptr, nullptr,
         "invalid length 2, expected an array of length 3"},
        {R"({"id":"a","name":"A","position":[0,0,0],"size":[1,1,1],"underWay":{"start":true,"both":true}})",
         nullptr, nullptr, "unknown field `both`, expected `start` or `end`"},
        {R"({"id":"a","name":"A","position":[0,0,0],"size":[1,1,1],"scale":2})", nullptr, nullptr,
         "unknown field `scale`, expected one of `id`, `name`, `kind`, `position`, `size`, `rotationY`, "
         "`pitch`, `roll`, `parts`, `shade`, `color`, `record`, `marks`, `underWay`, `wheelie`, `physics`, "
         "`glassOpacity`, `visible`, `held`, `shape`, `axis`, `group`"},
    };
    for (const RecordCase& c : cases) check_record_case<SetPiece>(c);
    // null where a default is refused, in both readers (worded by each).
    EXPECT_FALSE(json::from_text<SetPiece>(R"({"id":"a","name":"A","kind":null,"position":[0,0,0],"size":[1,1,1]})"));
    EXPECT_FALSE(json::from_value<SetPiece>(
        nlohmann::json::parse(R"({"id":"a","name":"A","kind":null,"position":[0,0,0],"size":[1,1,1]})")));
}

TEST(SetPiece, MadePiecesAndParts) {
    const RecordCase made[] = {
        {R"(["a","A","box",[1,1,1],[]])", R"({"id":"a","name":"A","size":[1.0,1.0,1.0],"parts":[]})",
         R"({"id":"a","name":"A","parts":[],"size":[1.0,1.0,1.0]})"},
        {R"({"id":"a","name":"A","kind":"cup","size":[1,2,3],"parts":[[null,[0,0,0],[1,1,1]],{"shape":"box","position":[0,0,0],"size":[1,1,1],"glass":false,"color":null}],"shade":0.6})",
         R"({"id":"a","name":"A","kind":"cup","size":[1.0,2.0,3.0],"parts":[{"position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0]},{"shape":"box","position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0],"glass":false}],"shade":0.6})",
         R"({"id":"a","kind":"cup","name":"A","parts":[{"position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0]},{"glass":false,"position":[0.0,0.0,0.0],"shape":"box","size":[1.0,1.0,1.0]}],"shade":0.6,"size":[1.0,2.0,3.0]})"},
        {R"(["a","A"])", nullptr, nullptr, "invalid length 3, expected struct MadePiece with 7 elements"},
        {R"({"id":"a","name":"A","size":[1,1,1],"parts":null})", nullptr, nullptr,
         "invalid type: null, expected a sequence"},
        {R"({"id":"a","name":"A","size":[1,1,1]})", nullptr, nullptr, "missing field `parts`"},
        {R"({"id":"a","name":"A","size":[1,1,1],"parts":[{"shape":"Cone","position":[0,0,0],"size":[1,1,1]}]})",
         nullptr, nullptr, "unknown variant `Cone`, expected one of `box`, `cylinder`, `cone`, `sphere`"},
    };
    for (const RecordCase& c : made) check_record_case<MadePiece>(c);
}

TEST(SetPiece, FootprintDistance) {
    SetPiece p;
    p.size = {2, 1, 1};
    struct Case {
        double rotation, x, z, distance;
    };
    const Case cases[] = {
        {0, 1.5, 0, 0.5}, {0, 0.5, 0.4, 0}, {0, 1, 0.5, 0}, {0, 2, 1.5, std::sqrt(2.0)},
        {90, 0, 1.5, 0.5}, {90, 1.5, 0, 1.0}, {0, NAN, 0, 0},
    };
    for (const Case& c : cases) {
        p.rotation_y = c.rotation;
        EXPECT_NEAR(p.footprint_distance(c.x, c.z), c.distance, 1e-12) << c.rotation << " " << c.x << " " << c.z;
    }
}

TEST(SetPiece, OlderDocumentsGetSizes) {
    nlohmann::json doc = nlohmann::json::parse(R"({"set":[
        {"id":"a","marks":[{"t":0},{"t":1,"size":[3,3,3]},[0]]},
        {"id":"b","size":[2,1,1],"marks":[{"t":0}]},
        {"id":"c","size":null},
        7
    ]})");
    compat::fill_piece_sizes(doc);
    EXPECT_EQ(doc, nlohmann::json::parse(R"({"set":[
        {"id":"a","size":[1.0,1.0,1.0],"marks":[{"t":0,"size":[1.0,1.0,1.0]},{"t":1,"size":[3,3,3]},[0]]},
        {"id":"b","size":[2,1,1],"marks":[{"t":0,"size":[2,1,1]}]},
        {"id":"c","size":null},
        7
    ]})"));
    nlohmann::json other = nlohmann::json::parse(R"({"set":{}})");
    compat::fill_piece_sizes(other);
    EXPECT_EQ(other, nlohmann::json::parse(R"({"set":{}})"));
}

}  // namespace
}  // namespace tavik::previz_scene
