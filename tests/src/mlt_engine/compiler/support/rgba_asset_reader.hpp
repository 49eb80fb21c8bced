#pragma once
// The reader's side of the baked RGBA asset files, as the module's
// `tavik.rgba` producer checks them, for tests of every writer: an asset
// either reads back whole or the reader says why it refuses it.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

namespace tavik::test {

struct ReadRgbaAsset {
    bool sequence = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> table;  // empty for a single picture
    std::vector<std::vector<std::uint8_t>> pictures;
    // The picture shown at clip position p.
    const std::vector<std::uint8_t>& at(std::int64_t p) const {
        if (!sequence) return pictures.front();
        const std::size_t entry = p <= 0 ? 0 : std::min<std::size_t>(std::size_t(p), table.size() - 1);
        return pictures[table[entry]];
    }
};

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The asset, or the reason the reader refuses the file.
inline std::variant<ReadRgbaAsset, std::string> read_rgba_asset(const std::vector<std::uint8_t>& bytes) {
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    };
    if (bytes.size() < 16) return std::string("short header");
    ReadRgbaAsset asset;
    if (std::memcmp(bytes.data(), "TAVKRGAS", 8) == 0) {
        asset.sequence = true;
    } else if (std::memcmp(bytes.data(), "TAVKRGBA", 8) != 0) {
        return std::string("bad magic");
    }
    asset.width = static_cast<std::int32_t>(u32(8));
    asset.height = static_cast<std::int32_t>(u32(12));
    if (asset.width < 1 || asset.height < 1) return std::string("bad size");
    const std::uint64_t pixels = std::uint64_t(asset.width) * std::uint64_t(asset.height);
    if (pixels >= (std::uint64_t{1} << 28)) return std::string("too many pixels");
    std::uint64_t header = 16;
    std::uint32_t unique = 1;
    if (asset.sequence) {
        if (bytes.size() < 24) return std::string("short sequence header");
        const std::uint32_t frames = u32(16);
        unique = u32(20);
        if (frames < 1 || unique < 1 || unique > frames) return std::string("bad counts");
        header = 24 + std::uint64_t{4} * frames;
        if (bytes.size() < header) return std::string("short table");
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::uint32_t index = u32(24 + std::size_t{4} * i);
            if (index >= unique) return std::string("index out of range");
            asset.table.push_back(index);
        }
    }
    const std::uint64_t picture = pixels * 4;
    if (bytes.size() != header + picture * unique) return std::string("wrong payload length");
    for (std::uint32_t i = 0; i < unique; ++i) {
        const auto begin = bytes.begin() + std::ptrdiff_t(header + picture * i);
        asset.pictures.emplace_back(begin, begin + std::ptrdiff_t(picture));
    }
    return asset;
}

inline std::variant<ReadRgbaAsset, std::string> read_rgba_asset(const std::filesystem::path& path) {
    return read_rgba_asset(file_bytes(path));
}

}  // namespace tavik::test
