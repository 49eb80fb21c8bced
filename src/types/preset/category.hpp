#pragma once
// The family a sequence preset is listed under. Only ever written: the page
// groups the preset list by it, nothing sends it back.

#include <cstdint>

#include "utils/json/json.hpp"

namespace tavik::types::preset {

// The enumerators carry the written names. "AVCIntra" and "AVCHD" have no
// preset yet; they stay so the names keep their positions.
enum class PresetCategory : std::uint8_t {
    ARRI,
    AVCIntra,
    AVCHD,
    CanonXF,
    DigitalSLR,
    DNxHD,
    DNxHR,
    DV,
    DVCPROHD,
    HDV,
    ProRes,
    RED,
    XDCAM,
    HDTV,
    UHD,
    DCI,
    Social,
};

}  // namespace tavik::types::preset

// Written as its name; there is deliberately no reader.
template <>
struct tavik::json::Codec<tavik::types::preset::PresetCategory> {
    using C = tavik::types::preset::PresetCategory;
    static constexpr auto variants = names<C>({
        {C::ARRI, "ARRI"},
        {C::AVCIntra, "AVCIntra"},
        {C::AVCHD, "AVCHD"},
        {C::CanonXF, "CanonXF"},
        {C::DigitalSLR, "DigitalSLR"},
        {C::DNxHD, "DNxHD"},
        {C::DNxHR, "DNxHR"},
        {C::DV, "DV"},
        {C::DVCPROHD, "DVCPROHD"},
        {C::HDV, "HDV"},
        {C::ProRes, "ProRes"},
        {C::RED, "RED"},
        {C::XDCAM, "XDCAM"},
        {C::HDTV, "HDTV"},
        {C::UHD, "UHD"},
        {C::DCI, "DCI"},
        {C::Social, "Social"},
    });

    template <class W>
    static bool write(W& w, C value) {
        return Enum<C, "PresetCategory">::write(w, value);
    }
};
