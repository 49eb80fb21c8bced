// Cameras, their sensor, marks and framings.

#include "previz_scene/camera.hpp"

#include "src/previz_scene/record_cases.hpp"

namespace tavik::previz_scene {
namespace {

using testing::check_record_case;
using testing::RecordCase;

TEST(Camera, CamerasAndMarks) {
    const RecordCase cases[] = {
        {R"({"id":"c1","code":"1A","in":0,"out":4,"marks":[{"t":0}]})",
         R"({"id":"c1","code":"1A","in":0.0,"out":4.0,"sensor":{"width":24.89,"height":14.0},"marks":[{"t":0.0}]})",
         R"({"code":"1A","id":"c1","in":0.0,"marks":[{"t":0.0}],"out":4.0,"sensor":{"height":14.0,"width":24.89}})"},
        {R"({"id":"c1","code":"1A","in":5,"out":4,"record":false,"sensor":[36,24],"marks":[{"t":1,"focal":35,"position":null,"move":{"push-in":null},"frame":{"subject":"a1","size":"close-up","angle":"front"}}]})",
         R"({"id":"c1","code":"1A","in":5.0,"out":4.0,"sensor":{"width":36.0,"height":24.0},"marks":[{"t":1.0,"focal":35.0,"frame":{"subject":"a1","size":"close-up","angle":"front"},"move":"push-in"}],"record":false})",
         R"({"code":"1A","id":"c1","in":5.0,"marks":[{"focal":35.0,"frame":{"angle":"front","size":"close-up","subject":"a1"},"move":"push-in","t":1.0}],"out":4.0,"record":false,"sensor":{"height":24.0,"width":36.0}})"},
        {R"(["c1","1A",0,4,{"width":1,"height":2},[[0,null,[0,1,2],[0,1,0],50,5,"a1",["a1",null,"a2","wide","back","left","high"],"track"]]])",
         R"({"id":"c1","code":"1A","in":0.0,"out":4.0,"sensor":{"width":1.0,"height":2.0},"marks":[{"t":0.0,"position":[0.0,1.0,2.0],"target":[0.0,1.0,0.0],"focal":50.0,"roll":5.0,"aim":"a1","frame":{"subject":"a1","over":"a2","size":"wide","angle":"back","side":"left","height":"high"},"move":"track"}]})",
         R"({"code":"1A","id":"c1","in":0.0,"marks":[{"aim":"a1","focal":50.0,"frame":{"angle":"back","height":"high","over":"a2","side":"left","size":"wide","subject":"a1"},"move":"track","position":[0.0,1.0,2.0],"roll":5.0,"t":0.0,"target":[0.0,1.0,0.0]}],"out":4.0,"sensor":{"height":2.0,"width":1.0}})"},
        {R"({})", nullptr, nullptr, "missing field `id`"},
        {R"({"id":"c1","code":"1A","in":0,"out":4})", nullptr, nullptr, "missing field `marks`"},
        {R"({"id":"c1","code":"1A","in":0,"out":4,"sensor":null,"marks":[]})", nullptr, nullptr,
         "invalid type: null, expected struct Sensor"},
        {R"({"id":"c1","code":"1A","in":0,"out":4,"sensor":{},"marks":[]})", nullptr, nullptr,
         "missing field `width`"},
        {R"({"id":"c1","code":"1A","in":0,"out":4,"name":"x","marks":[]})", nullptr, nullptr,
         "unknown field `name`, expected one of `id`, `code`, `in`, `out`, `sensor`, `marks`, `record`"},
        {R"(["c1","1A",0,4])", nullptr, nullptr, "invalid length 5, expected struct Camera with 7 elements"},
        {R"({"id":"c1","code":"1A","in":0,"out":4,"marks":[{"t":0,"position":[1,2]}]})", nullptr, nullptr,
         "invalid length 2, expected an array of length 3"},
        {R"({"id":"c1","code":"1A","in":0,"out":4,"marks":[{"t":0,"move":"Push-In"}]})", nullptr, nullptr,
         "unknown variant `Push-In`, expected one of `follow`, `locked`, `push-in`, `pull-out`, `track`, `handheld`"},
        {R"({"id":"c1","code":"1A","in":0,"out":4,"marks":[{"t":0,"frame":{"subject":"a1"}}]})", nullptr, nullptr,
         "missing field `size`"},
        {R"({"id":"c1","code":"1A","in":0,"out":4,"marks":[{"t":0,"frame":["a1","close-up"]}]})", nullptr, nullptr,
         "invalid length 2, expected struct Framing with 7 elements"},
    };
    for (const RecordCase& c : cases) check_record_case<Camera>(c);
    // The path names the framing's "size" inside the mark.
    auto tracked = json::from_value_tracking_path<Camera>(nlohmann::json::parse(
        R"({"id":"c1","code":"1A","in":0,"out":4,"marks":[{"t":0},{"t":1,"frame":{"subject":"a","size":"huge"}}]})"));
    ASSERT_FALSE(tracked);
    EXPECT_EQ(tracked.error().path, (std::vector<json::PathStep>{std::string("marks"), std::size_t{1},
                                                                 std::string("frame"), std::string("size")}));
}

}  // namespace
}  // namespace tavik::previz_scene
