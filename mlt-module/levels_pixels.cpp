#include "levels_pixels.hpp"

#include "pixel_formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using tavik::module::kMaxWidthRgba;
using tavik::module::kMaxWidthRgba64;

constexpr int kTable16 = 65536;

bool level_in_range(double v) { return std::isfinite(v) && v >= 0.0 && v <= 255.0; }

bool block_valid(const tavik_levels_parameters& b) {
    return level_in_range(b.input_black) && level_in_range(b.input_white) && level_in_range(b.output_black) &&
           level_in_range(b.output_white) && std::isfinite(b.gamma) && b.gamma >= 0.1 && b.gamma <= 10.0;
}

bool block_identity(const tavik_levels_parameters& b) {
    return b.input_black == 0.0 && b.input_white == 255.0 && b.gamma == 1.0 && b.output_black == 0.0 &&
           b.output_white == 255.0;
}

double curve(const tavik_levels_parameters& b, double x) {
    double range = b.input_white - b.input_black;
    if (std::fabs(range) < 0.000001) {
        range = range < 0.0 ? -0.000001 : 0.000001;
    }
    const double t = std::clamp((x - b.input_black) / range, 0.0, 1.0);
    const double y = b.output_black + std::pow(t, 1.0 / b.gamma) * (b.output_white - b.output_black);
    return std::clamp(y, 0.0, 255.0);
}

void build_table8(const tavik_levels_parameters& b, uint8_t* table) {
    for (int x = 0; x < 256; ++x) {
        table[x] = static_cast<uint8_t>(curve(b, x));
    }
}

void build_table16(const tavik_levels_parameters& b, uint16_t* table) {
    if (block_identity(b)) {
        for (int j = 0; j < kTable16; ++j) {
            table[j] = static_cast<uint16_t>(j);
        }
        return;
    }
    for (int j = 0; j < kTable16; ++j) {
        table[j] = static_cast<uint16_t>(curve(b, j / 257.0) * 257.0);
    }
}

bool all_identity(const tavik_levels_parameters* blocks) {
    return block_identity(blocks[0]) && block_identity(blocks[1]) && block_identity(blocks[2]);
}

} // namespace

extern "C" {

int tavik_levels_is_identity(const tavik_levels_parameters* block) {
    return block != nullptr && block_valid(*block) && block_identity(*block) ? 1 : 0;
}

int tavik_levels_validate_channels(const tavik_levels_parameters* blocks) {
    if (blocks == nullptr) {
        return 1;
    }
    return block_valid(blocks[0]) && block_valid(blocks[1]) && block_valid(blocks[2]) ? 0 : 1;
}

int tavik_levels_build_tables16(const tavik_levels_parameters* blocks, uint16_t* tables) {
    if (tables == nullptr || tavik_levels_validate_channels(blocks) != 0) {
        return 1;
    }
    for (int c = 0; c < 3; ++c) {
        build_table16(blocks[c], tables + static_cast<size_t>(c) * kTable16);
    }
    return 0;
}

int tavik_levels_rgba_channels(uint8_t* pixels, int width, int rows, int stride,
                               const tavik_levels_parameters* blocks) {
    if (pixels == nullptr || width <= 0 || width > kMaxWidthRgba || rows <= 0 ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4 ||
        tavik_levels_validate_channels(blocks) != 0) {
        return 1;
    }
    if (all_identity(blocks)) {
        return 0;
    }
    uint8_t tables[3][256];
    for (int c = 0; c < 3; ++c) {
        build_table8(blocks[c], tables[c]);
    }
    for (int y = 0; y < rows; ++y) {
        uint8_t* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = tables[0][p[0]];
            p[1] = tables[1][p[1]];
            p[2] = tables[2][p[2]];
        }
    }
    return 0;
}

int tavik_levels_rgba64_channels(uint16_t* pixels, int width, int rows, int stride,
                                 const tavik_levels_parameters* blocks) {
    if ((stride & 1) != 0 || width > kMaxWidthRgba64 || pixels == nullptr || width <= 0 || rows <= 0 ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 8 ||
        tavik_levels_validate_channels(blocks) != 0) {
        return 1;
    }
    if (all_identity(blocks)) {
        return 0;
    }
    std::unique_ptr<uint16_t[]> tables(new (std::nothrow) uint16_t[3 * kTable16]);
    if (!tables || tavik_levels_build_tables16(blocks, tables.get()) != 0) {
        return 1;
    }
    const uint16_t* red = tables.get();
    const uint16_t* green = red + kTable16;
    const uint16_t* blue = green + kTable16;
    auto* base = reinterpret_cast<uint8_t*>(pixels);
    for (int y = 0; y < rows; ++y) {
        auto* p = reinterpret_cast<uint16_t*>(base + static_cast<size_t>(y) * static_cast<size_t>(stride));
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = red[p[0]];
            p[1] = green[p[1]];
            p[2] = blue[p[2]];
        }
    }
    return 0;
}

int tavik_levels_rgba(uint8_t* pixels, int width, int rows, int stride, const tavik_levels_parameters* block) {
    if (block == nullptr) {
        return 1;
    }
    const tavik_levels_parameters blocks[3] = {*block, *block, *block};
    return tavik_levels_rgba_channels(pixels, width, rows, stride, blocks);
}

int tavik_levels_rgba64(uint16_t* pixels, int width, int rows, int stride, const tavik_levels_parameters* block) {
    if (block == nullptr) {
        return 1;
    }
    const tavik_levels_parameters blocks[3] = {*block, *block, *block};
    return tavik_levels_rgba64_channels(pixels, width, rows, stride, blocks);
}

} // extern "C"

namespace tavik::gpu_effects {

namespace {

constexpr size_t kTableEntries = 65536;

struct PackedLevelsTable {
    tavik_levels_parameters blocks[3]{};
    std::vector<uint16_t> packed;
};

} // namespace

std::span<const uint16_t> levels_lut16(const tavik_levels_parameters* blocks) {
    thread_local PackedLevelsTable kept;
    if (blocks == nullptr) {
        return {};
    }
    if (!kept.packed.empty() && std::memcmp(kept.blocks, blocks, sizeof kept.blocks) == 0) {
        return kept.packed;
    }
    std::vector<uint16_t> tables(3 * kTableEntries);
    if (tavik_levels_build_tables16(blocks, tables.data()) != 0) {
        return {};
    }
    const auto red = tables.begin();
    const auto green = red + kTableEntries;
    const auto blue = green + kTableEntries;
    const bool one_table = std::equal(red, green, green) && std::equal(red, green, blue);
    if (one_table) {
        tables.resize(kTableEntries);
    }
    kept.packed = std::move(tables);
    std::memcpy(kept.blocks, blocks, sizeof kept.blocks);
    return kept.packed;
}

} // namespace tavik::gpu_effects
