// Actors, their look and their marks: the floor point and its message,
// defaults written only when not default, the array form's lengths.

#include "previz_scene/actor.hpp"

#include "src/previz_scene/record_cases.hpp"

namespace tavik::previz_scene {
namespace {

using testing::check_record_case;
using testing::RecordCase;

std::string floor_message(const char* got) {
    return std::string("a mark's position is the floor point [x, z], two numbers (the height is the floor's); got ") +
           got +
           ". Someone in a car or on a bike rides it: give the actor mount {\"piece\": <the vehicle's id>} "
           "instead of a raised mark";
}

TEST(Actor, MarksAndTheFloorPoint) {
    const std::string raised = floor_message("[2.0, 0.5, -3.0]");
    const std::string one = floor_message("[2.0]");
    const std::string none = floor_message("[]");
    const std::string four = floor_message("[1.0, 2.0, 3.0, 4.0]");
    const std::string tiny = floor_message("[1e-5, 1e16, 0.0001, -0.0]");
    const RecordCase cases[] = {
        {R"({"t":0,"position":[2,0,-3],"facing":90,"gait":"walk"})",
         R"({"t":0.0,"position":[2.0,-3.0],"facing":90.0,"gait":"walk"})",
         R"({"facing":90.0,"gait":"walk","position":[2.0,-3.0],"t":0.0})"},
        {R"({"t":0,"position":[2,-0.0,-3],"facing":0,"gait":{"run":null},"pose":"stand","talking":false,"pitch":null,"look":null,"action":null,"curve":null})",
         R"({"t":0.0,"position":[2.0,-3.0],"facing":0.0,"gait":"run"})",
         R"({"facing":0.0,"gait":"run","position":[2.0,-3.0],"t":0.0})"},
        {R"({"t":1,"position":[1,2],"facing":0,"gait":"stand","pose":"sit","talking":true,"action":"fold-arms","enter":"d1","exit":"d2","look":"down","elevation":0.5,"roll":3,"pitch":2,"curve":"hold"})",
         R"({"t":1.0,"curve":"hold","position":[1.0,2.0],"facing":0.0,"pitch":2.0,"elevation":0.5,"roll":3.0,"gait":"stand","pose":"sit","look":"down","talking":true,"action":"fold-arms","exit":"d2","enter":"d1"})",
         R"({"action":"fold-arms","curve":"hold","elevation":0.5,"enter":"d1","exit":"d2","facing":0.0,"gait":"stand","look":"down","pitch":2.0,"pose":"sit","position":[1.0,2.0],"roll":3.0,"t":1.0,"talking":true})"},
        {R"([0,null,[1,2],90,null,null,null,"walk"])", R"({"t":0.0,"position":[1.0,2.0],"facing":90.0,"gait":"walk"})",
         R"({"facing":90.0,"gait":"walk","position":[1.0,2.0],"t":0.0})"},
        {R"([0,null,[1,2],90,null,null,null])", nullptr, nullptr,
         "invalid length 7, expected struct ActorMark with 14 elements"},
        {R"([0,null])", nullptr, nullptr, "invalid length 2, expected struct ActorMark with 14 elements"},
        {R"({"t":0,"position":[2,0.5,-3],"facing":0,"gait":"walk"})", nullptr, nullptr, raised.c_str()},
        {R"({"t":0,"position":[2],"facing":0,"gait":"walk"})", nullptr, nullptr, one.c_str()},
        {R"({"t":0,"position":[],"facing":0,"gait":"walk"})", nullptr, nullptr, none.c_str()},
        {R"({"t":0,"position":[1,2,3,4],"facing":0,"gait":"walk"})", nullptr, nullptr, four.c_str()},
        {R"({"t":0,"position":[0.00001,1e16,0.0001,-0.0],"facing":0,"gait":"walk"})", nullptr, nullptr, tiny.c_str()},
        {R"({"t":0,"position":[1,"2"],"facing":0,"gait":"walk"})", nullptr, nullptr,
         "invalid type: string \"2\", expected f64"},
        {R"({"t":0,"position":[1,2],"facing":0,"gait":"Walk"})", nullptr, nullptr,
         "unknown variant `Walk`, expected one of `stand`, `walk`, `run`"},
        {R"({"t":0,"position":[1,2],"facing":0,"gait":"walk","action":"fold_arms"})", nullptr, nullptr,
         "unknown variant `fold_arms`, expected one of `nod`, `shake`, `reach`, `fold-arms`, `phone`"},
        {R"({"t":0,"position":[1,2],"facing":0})", nullptr, nullptr, "missing field `gait`"},
        {R"({"position":[1,2]})", nullptr, nullptr, "missing field `t`"},
    };
    for (const RecordCase& c : cases) check_record_case<ActorMark>(c);
    // null where a default stands is refused.
    for (const char* text : {R"({"t":0,"position":[1,2],"facing":0,"gait":"walk","pose":null})",
                             R"({"t":0,"position":[1,2],"facing":0,"gait":"walk","talking":null})",
                             R"({"t":0,"position":[1,2],"facing":0,"gait":{"run":1}})"}) {
        EXPECT_FALSE(json::from_text<ActorMark>(text)) << text;
        EXPECT_FALSE(json::from_value<ActorMark>(nlohmann::json::parse(text))) << text;
    }
    // The path-tracking reader names the position itself.
    auto tracked = json::from_value_tracking_path<ActorMark>(
        nlohmann::json::parse(R"({"t":0,"position":[2,0.5,-3],"facing":0,"gait":"walk"})"));
    ASSERT_FALSE(tracked);
    EXPECT_EQ(tracked.error().path, (std::vector<json::PathStep>{std::string("position")}));
}

TEST(Actor, ActorsAndAppearance) {
    const RecordCase cases[] = {
        {R"({"id":"a1","name":"Ann","height":1.7,"marks":[]})", R"({"id":"a1","name":"Ann","height":1.7,"marks":[]})",
         R"({"height":1.7,"id":"a1","marks":[],"name":"Ann"})"},
        {R"(["a1","Ann",1.7,null,null,null,[]])", R"({"id":"a1","name":"Ann","height":1.7,"marks":[]})",
         R"({"height":1.7,"id":"a1","marks":[],"name":"Ann"})"},
        {R"({"record":false,"id":"a1","name":"Ann","height":1.7,"marks":[],"appearance":{"hair":{"style":"bald"},"build":"female","scarf":"#112233"},"mount":{"piece":"car1","onFor":1}})",
         R"({"id":"a1","name":"Ann","height":1.7,"appearance":{"build":"female","hair":{"style":"bald"},"scarf":"#112233"},"mount":{"piece":"car1","onFor":1.0},"marks":[],"record":false})",
         R"({"appearance":{"build":"female","hair":{"style":"bald"},"scarf":"#112233"},"height":1.7,"id":"a1","marks":[],"mount":{"onFor":1.0,"piece":"car1"},"name":"Ann","record":false})"},
        {R"({"id":"a1","name":"Ann","height":1.7,"marks":[],"appearance":{}})",
         R"({"id":"a1","name":"Ann","height":1.7,"appearance":{},"marks":[]})",
         R"({"appearance":{},"height":1.7,"id":"a1","marks":[],"name":"Ann"})"},
        {R"(["a1","Ann",1.7,null,null,null])", nullptr, nullptr,
         "invalid length 6, expected struct Actor with 8 elements"},
        {R"(["a1","Ann",1.7,null,null,null,[],null,0])", nullptr, nullptr,
         "invalid length 9, expected fewer elements in array", "trailing characters"},
        {R"({"id":"a1","name":"Ann","height":1.7,"marks":[],"appearance":{"hair":{"color":"#000000"}}})", nullptr,
         nullptr, "missing field `style`"},
        {R"({"id":"a1","name":"Ann","height":1.7})", nullptr, nullptr, "missing field `marks`"},
        {R"({"id":"a1","name":"Ann","height":1.7,"marks":[],"mount":{"on":1}})", nullptr, nullptr,
         "missing field `piece`"},
    };
    for (const RecordCase& c : cases) check_record_case<Actor>(c);
}

}  // namespace
}  // namespace tavik::previz_scene
