// Key curves and the piece keys and states: forms read, bytes written,
// refusals in the readers' words.

#include "previz_scene/piece_keys.hpp"

#include <cmath>

#include "src/previz_scene/record_cases.hpp"

namespace tavik::previz_scene {
namespace {

using testing::check_record_case;
using testing::RecordCase;

constexpr const char* kUntagged = "data did not match any variant of untagged enum KeyCurve";

TEST(PieceKeys, PieceMarks) {
    const RecordCase cases[] = {
        {R"({"t":1.5,"position":[0,0,0],"size":[1,1,1],"rotationY":0})",
         R"({"t":1.5,"position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0],"rotationY":0.0})",
         R"({"position":[0.0,0.0,0.0],"rotationY":0.0,"size":[1.0,1.0,1.0],"t":1.5})"},
        {R"({"rotationY":90,"size":[1,1,1],"position":[1,0.5,2],"curve":[0.25,0.1,0.25,1],"t":2,"pitch":null,"roll":-0.0})",
         R"({"t":2.0,"curve":[0.25,0.1,0.25,1.0],"position":[1.0,0.5,2.0],"size":[1.0,1.0,1.0],"rotationY":90.0,"roll":-0.0})",
         R"({"curve":[0.25,0.1,0.25,1.0],"position":[1.0,0.5,2.0],"roll":-0.0,"rotationY":90.0,"size":[1.0,1.0,1.0],"t":2.0})"},
        {R"({"t":0,"curve":"hold","position":[0,0,0],"size":[1,1,1],"rotationY":0})",
         R"({"t":0.0,"curve":"hold","position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0],"rotationY":0.0})",
         R"({"curve":"hold","position":[0.0,0.0,0.0],"rotationY":0.0,"size":[1.0,1.0,1.0],"t":0.0})"},
        {R"({"t":0,"curve":{"hold":null},"position":[0,0,0],"size":[1,1,1],"rotationY":0})",
         R"({"t":0.0,"curve":"hold","position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0],"rotationY":0.0})",
         R"({"curve":"hold","position":[0.0,0.0,0.0],"rotationY":0.0,"size":[1.0,1.0,1.0],"t":0.0})"},
        {R"({"t":0,"curve":null,"position":[0,0,0],"size":[1,1,1],"rotationY":0})",
         R"({"t":0.0,"position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0],"rotationY":0.0})",
         R"({"position":[0.0,0.0,0.0],"rotationY":0.0,"size":[1.0,1.0,1.0],"t":0.0})"},
        // Array form: an optional value before a required one is given.
        {R"([0,null,[0,0,0],[1,1,1],90])",
         R"({"t":0.0,"position":[0.0,0.0,0.0],"size":[1.0,1.0,1.0],"rotationY":90.0})",
         R"({"position":[0.0,0.0,0.0],"rotationY":90.0,"size":[1.0,1.0,1.0],"t":0.0})"},
        {R"([0,[0,0,0],[1,1,1],90])", nullptr, nullptr, kUntagged},
        {R"([0])", nullptr, nullptr, "invalid length 1, expected struct PieceMark with 7 elements"},
        {R"([0,null,[0,0,0],[1,1,1],90,0,0,0])", nullptr, nullptr,
         "invalid length 8, expected fewer elements in array", "trailing characters"},
        {R"({"t":0,"curve":[0.5,0.5,0.5],"position":[0,0,0],"size":[1,1,1],"rotationY":0})", nullptr,
         nullptr, kUntagged},
        {R"({"t":0,"curve":[0.1,0.2,0.3,0.4,0.5],"position":[0,0,0],"size":[1,1,1],"rotationY":0})",
         nullptr, nullptr, kUntagged},
        {R"({"t":0,"curve":"Hold","position":[0,0,0],"size":[1,1,1],"rotationY":0})", nullptr, nullptr,
         kUntagged},
        {R"({"t":0,"curve":[0,null,1,1],"position":[0,0,0],"size":[1,1,1],"rotationY":0})", nullptr,
         nullptr, kUntagged},
        {R"({"t":0,"curve":true,"position":[0,0,0],"size":[1,1,1],"rotationY":0})", nullptr, nullptr,
         kUntagged},
        {R"({"t":0})", nullptr, nullptr, "missing field `position`"},
        {R"({"t":0,"position":[1,0],"size":[1,1,1],"rotationY":0})", nullptr, nullptr,
         "invalid length 2, expected an array of length 3"},
        {R"({"t":0,"position":[1,0,2,3],"size":[1,1,1],"rotationY":0})", nullptr, nullptr,
         "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"t":null,"position":[0,0,0],"size":[1,1,1],"rotationY":0})", nullptr, nullptr,
         "invalid type: null, expected f64"},
        {R"({"t":0,"position":[0,0,0],"size":[1,1,1],"rotationY":0,"scale":2})", nullptr, nullptr,
         "unknown field `scale`, expected one of `t`, `curve`, `position`, `size`, `rotationY`, `pitch`, `roll`"},
        {R"("mark")", nullptr, nullptr, "invalid type: string \"mark\", expected struct PieceMark"},
    };
    for (const RecordCase& c : cases) check_record_case<PieceMark>(c);
}

TEST(PieceKeys, HoldsWheeliesVisibilityAndPhysics) {
    const RecordCase holds[] = {
        {R"([1.5])", R"({"t":1.5})", R"({"t":1.5})"},
        {R"({"t":1,"by":""})", R"({"t":1.0,"by":""})", R"({"by":"","t":1.0})"},
        {R"([1.5,"a1",2])", nullptr, nullptr, "invalid length 3, expected fewer elements in array",
         "trailing characters"},
        {R"([])", nullptr, nullptr, "invalid length 0, expected struct PieceHold with 2 elements"},
    };
    for (const RecordCase& c : holds) check_record_case<PieceHold>(c);
    const RecordCase wheelies[] = {
        {R"({"start":1,"end":2})", R"({"start":1.0,"end":2.0})", R"({"end":2.0,"start":1.0})"},
        {R"({"start":1})", nullptr, nullptr, "missing field `end`"},
    };
    for (const RecordCase& c : wheelies) check_record_case<Wheelie>(c);
    const RecordCase visible[] = {
        {R"({"start":2})", R"({"start":2.0})", R"({"start":2.0})"},
        {R"({"end":5})", nullptr, nullptr, "missing field `start`"},
    };
    for (const RecordCase& c : visible) check_record_case<PieceVisibility>(c);
    const RecordCase physics[] = {
        {R"({"start":0,"mass":1})", R"({"start":0.0,"mass":1.0})", R"({"mass":1.0,"start":0.0})"},
        {R"({"restitution":0.15,"velocity":[0,1,0],"angularVelocity":[1,0,0],"mass":2,"start":0,"friction":0.4})",
         R"({"start":0.0,"mass":2.0,"velocity":[0.0,1.0,0.0],"angularVelocity":[1.0,0.0,0.0],"friction":0.4,"restitution":0.15})",
         R"({"angularVelocity":[1.0,0.0,0.0],"friction":0.4,"mass":2.0,"restitution":0.15,"start":0.0,"velocity":[0.0,1.0,0.0]})"},
        {R"({"mass":1})", nullptr, nullptr, "missing field `start`"},
        {R"({"start":0})", nullptr, nullptr, "missing field `mass`"},
    };
    for (const RecordCase& c : physics) check_record_case<PiecePhysics>(c);
}

// The pretty file text gives a curve six lines; a number that is not finite
// is written as null, which a strict read of a required number refuses.
TEST(PieceKeys, PrettyCurveAndNonFiniteNumbers) {
    const PieceMark m{0, KeyCurve{KeyCurve::Handles{0.25, 0.1, 0.25, 1}}, {0, 0, 0}, {1, 1, 1}, 0, {}, {}};
    const std::string pretty = *json::to_text(m, json::TextForm{.pretty = true, .non_finite_as_null = true});
    EXPECT_NE(pretty.find("  \"curve\": [\n    0.25,\n    0.1,\n    0.25,\n    1.0\n  ],\n"), std::string::npos)
        << pretty;
    PieceMark bad = m;
    bad.rotation_y = NAN;
    bad.pitch = INFINITY;
    const std::string text = *json::to_text(bad, json::TextForm{.non_finite_as_null = true});
    EXPECT_NE(text.find(R"("rotationY":null,"pitch":null)"), std::string::npos) << text;
    EXPECT_EQ(json::from_text<PieceMark>(text).error().message(), "invalid type: null, expected f64");
}

TEST(PieceKeys, ValidKeyCurve) {
    using H = KeyCurve::Handles;
    struct Case {
        std::optional<KeyCurve> curve;
        bool valid;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {KeyCurve{KeyCurveMode::Hold}, true},
        {KeyCurve{H{0, 0, 1, 1}}, true},
        {KeyCurve{H{-0.0, 0, 1, 1}}, true},
        {KeyCurve{H{0, 0, 1, 1.5}}, false},
        {KeyCurve{H{-0.1, 0, 1, 1}}, false},
        {KeyCurve{H{0, 1.01, 1, 1}}, false},
        {KeyCurve{H{0, 0, NAN, 1}}, false},
        {KeyCurve{H{0, 0, 1, INFINITY}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_key_curve(c.curve), c.valid);
}

}  // namespace
}  // namespace tavik::previz_scene
