#pragma once
// The treatments only a clip carries: its chroma key, lens correction,
// stabilisation and matte. One of each at most; no JSON form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "taviklang/ast/keying.hpp"
#include "taviklang/ast/names.hpp"

namespace taviklang::ast {

enum class StabilizeFraming { StabilizeOnly, StabilizeCrop, StabilizeCropAutoScale };

template <>
struct EnumNames<StabilizeFraming> {
    static constexpr std::array<std::string_view, 3> json{"StabilizeOnly", "StabilizeCrop",
                                                          "StabilizeCropAutoScale"};
    static constexpr std::array<std::string_view, 3> text{"stabilize_only", "stabilize_crop",
                                                          "stabilize_crop_auto_scale"};
};

struct ChromaKeyOps {
    std::string color;  // the key colour as written; empty when not given
    std::optional<double> similarity;
    std::optional<double> blend;
    std::optional<double> spill;
    friend bool operator==(const ChromaKeyOps&, const ChromaKeyOps&) = default;
};

struct LensCorrectionOps {
    std::optional<double> k1;
    std::optional<double> k2;
    friend bool operator==(const LensCorrectionOps&, const LensCorrectionOps&) = default;
};

struct StabilizeOps {
    std::optional<std::uint32_t> smoothing;
    std::optional<bool> crop;
    std::optional<bool> no_motion;  // the `mode` word: no_motion or smooth_motion
    std::optional<StabilizeFraming> framing;
    friend bool operator==(const StabilizeOps&, const StabilizeOps&) = default;
};

// Another asset's luma or alpha cuts the clip out.
struct ClipMatte {
    std::string source;  // an asset name; empty when not given
    std::optional<MatteType> matte_type;
    std::optional<bool> invert;
    friend bool operator==(const ClipMatte&, const ClipMatte&) = default;
};

}  // namespace taviklang::ast
