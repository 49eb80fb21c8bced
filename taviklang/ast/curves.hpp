#pragma once
// Curves of a colour grade and the levels remap of the Levels effect. Points
// stay in the order given: nothing sorts, merges or clamps them.

#include <optional>
#include <vector>

#include "taviklang/ast/record_codec.hpp"

namespace taviklang::ast {

struct CurvePoint {
    double x = 0;  // input, normalised 0..1
    double y = 0;  // output, normalised 0..1
    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

using Curve = std::vector<CurvePoint>;

// An absent curve leaves its channel alone; an empty one is present.
struct CurvesOps {
    std::optional<Curve> master;
    std::optional<Curve> red;
    std::optional<Curve> green;
    std::optional<Curve> blue;
    std::optional<Curve> hue_vs_hue;
    std::optional<Curve> hue_vs_sat;
    std::optional<Curve> hue_vs_luma;
    std::optional<Curve> lum_vs_sat;
    std::optional<Curve> sat_vs_sat;
    std::optional<Curve> sat_vs_lum;
    friend bool operator==(const CurvesOps&, const CurvesOps&) = default;
};

// Black and white points on 0..255, gamma as a factor; the first five act
// on all channels, the rest on one channel each.
struct LevelsOps {
    std::optional<double> input_black;
    std::optional<double> input_white;
    std::optional<double> output_black;
    std::optional<double> output_white;
    std::optional<double> gamma;
    std::optional<double> red_input_black;
    std::optional<double> red_input_white;
    std::optional<double> red_output_black;
    std::optional<double> red_output_white;
    std::optional<double> red_gamma;
    std::optional<double> green_input_black;
    std::optional<double> green_input_white;
    std::optional<double> green_output_black;
    std::optional<double> green_output_white;
    std::optional<double> green_gamma;
    std::optional<double> blue_input_black;
    std::optional<double> blue_input_white;
    std::optional<double> blue_output_black;
    std::optional<double> blue_output_white;
    std::optional<double> blue_gamma;
    friend bool operator==(const LevelsOps&, const LevelsOps&) = default;
};

}  // namespace taviklang::ast

TAVIKLANG_AST_RECORD(CurvePoint, field<"x">(&T::x), field<"y">(&T::y));
// A short array form may end before hue_vs_luma: an older writer stopped
// there, so that element alone defaults to absent.
TAVIKLANG_AST_RECORD(CurvesOps, field<"master">(&T::master), field<"red">(&T::red),
                     field<"green">(&T::green), field<"blue">(&T::blue),
                     field<"hue_vs_hue">(&T::hue_vs_hue), field<"hue_vs_sat">(&T::hue_vs_sat),
                     field<"hue_vs_luma">(&T::hue_vs_luma).with_default(),
                     field<"lum_vs_sat">(&T::lum_vs_sat), field<"sat_vs_sat">(&T::sat_vs_sat),
                     field<"sat_vs_lum">(&T::sat_vs_lum));
TAVIKLANG_AST_RECORD(LevelsOps, field<"input_black">(&T::input_black),
                     field<"input_white">(&T::input_white),
                     field<"output_black">(&T::output_black),
                     field<"output_white">(&T::output_white), field<"gamma">(&T::gamma),
                     field<"red_input_black">(&T::red_input_black),
                     field<"red_input_white">(&T::red_input_white),
                     field<"red_output_black">(&T::red_output_black),
                     field<"red_output_white">(&T::red_output_white),
                     field<"red_gamma">(&T::red_gamma),
                     field<"green_input_black">(&T::green_input_black),
                     field<"green_input_white">(&T::green_input_white),
                     field<"green_output_black">(&T::green_output_black),
                     field<"green_output_white">(&T::green_output_white),
                     field<"green_gamma">(&T::green_gamma),
                     field<"blue_input_black">(&T::blue_input_black),
                     field<"blue_input_white">(&T::blue_input_white),
                     field<"blue_output_black">(&T::blue_output_black),
                     field<"blue_output_white">(&T::blue_output_white),
                     field<"blue_gamma">(&T::blue_gamma));
