#include "mlt_engine/input_color.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>

namespace tavik::mlt_engine {

namespace {

using mlt::timeline::InputColorSpec;
using types::ColorPrimaries;
using types::ColorTransfer;

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

bool is_exr(const types::MediaItem& media) {
    if (equals_ascii_lower(media.media_info.codec_video, "exr")) return true;
    const std::string extension = std::filesystem::path(media.file_path).extension().string();
    return extension.size() > 1 && equals_ascii_lower(std::string_view(extension).substr(1), "exr");
}

bool is_hdr_transfer(ColorTransfer transfer) {
    return transfer == ColorTransfer::Pq || transfer == ColorTransfer::Hlg;
}

// The working stage's primaries code; unknown primaries of a PQ or HLG
// signal can only be BT.2020 in practice.
std::uint32_t primaries_code(ColorPrimaries primaries, ColorTransfer transfer) {
    switch (primaries) {
        case ColorPrimaries::Bt709: return 0;
        case ColorPrimaries::Bt601_525: return 1;
        case ColorPrimaries::Bt601_625: return 2;
        case ColorPrimaries::Bt2020: return 3;
        case ColorPrimaries::DisplayP3: return 4;
        case ColorPrimaries::DciP3: return 5;
        case ColorPrimaries::Unknown: return is_hdr_transfer(transfer) ? 3 : 0;
    }
    return 0;
}

// An unknown transfer is read as the BT.1886 of plain video: the render
// contract has no code for it.
std::uint32_t transfer_code(ColorTransfer transfer) {
    switch (transfer) {
        case ColorTransfer::Bt1886: return 0;
        case ColorTransfer::Srgb: return 1;
        case ColorTransfer::Linear: return 2;
        case ColorTransfer::Gamma22: return 3;
        case ColorTransfer::Gamma28: return 4;
        case ColorTransfer::Pq: return 5;
        case ColorTransfer::Hlg: return 6;
        case ColorTransfer::Unknown: return 0;
    }
    return 0;
}

bool usable_nits(const std::optional<double>& nits) { return nits && std::isfinite(*nits) && *nits > 0; }

std::uint16_t peak_nits(const std::optional<types::HdrMetadata>& hdr) {
    double nits = 1000;
    if (hdr) {
        if (usable_nits(hdr->max_cll_nits)) {
            nits = *hdr->max_cll_nits;
        } else if (usable_nits(hdr->mastering_max_luminance_nits)) {
            nits = *hdr->mastering_max_luminance_nits;
        }
    }
    return static_cast<std::uint16_t>(std::round(std::clamp(nits, 100.0, 10000.0)));
}

std::optional<bool> full_range(types::ColorRange range) {
    switch (range) {
        case types::ColorRange::Limited: return false;
        case types::ColorRange::Full: return true;
        case types::ColorRange::Unknown: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

InputColorSpec proxy_input_color() {
    InputColorSpec spec;
    spec.tone_map = 0;
    spec.source_primaries = 0;
    spec.source_transfer = 0;
    spec.source_peak_nits = 100;
    spec.force = true;
    spec.full_range = std::nullopt;
    return spec;
}

std::optional<InputColorSpec> compile_media_input_color(const types::MediaItem& media, types::ToneMapOp tone_map) {
    const auto& color = media.color;
    const types::ColorSpace* space = nullptr;
    bool is_explicit = false;
    if (color.interpretation) {
        space = &*color.interpretation;
        is_explicit = true;
    } else if (is_exr(media)) {
        // EXR holds scene-linear light, whatever its header says of a curve.
        InputColorSpec spec;
        spec.tone_map = static_cast<std::uint32_t>(tone_map);
        spec.source_primaries =
            color.source ? primaries_code(color.source->primaries, ColorTransfer::Linear) : 0;
        spec.source_transfer = 2;
        spec.source_peak_nits = 100;
        spec.force = false;
        spec.full_range = std::nullopt;
        return spec;
    } else if (color.source) {
        space = &*color.source;
    } else {
        return std::nullopt;
    }

    const std::uint32_t primaries = primaries_code(space->primaries, space->transfer);
    const std::uint32_t transfer = transfer_code(space->transfer);
    if (transfer == 0 && primaries == 0 && !is_explicit) return std::nullopt;

    InputColorSpec spec;
    spec.tone_map = static_cast<std::uint32_t>(tone_map);
    spec.source_primaries = primaries;
    spec.source_transfer = transfer;
    spec.source_peak_nits = peak_nits(space->hdr);
    spec.force = is_explicit;
    spec.full_range = is_explicit ? full_range(space->range) : std::nullopt;
    return spec;
}

}  // namespace tavik::mlt_engine
