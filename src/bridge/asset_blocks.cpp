#include "bridge/asset_blocks.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <unordered_set>

#include "bridge/compiler_convert_source.hpp"
#include "utils/nfc.hpp"
#include "utils/utf8.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string file_stem(std::string_view file_name) {
    const std::string stem = std::filesystem::path(file_name).stem().string();
    if (stem.empty() || utils::lossy_utf8(stem) != stem) return {};
    return stem;
}

double round_to_thousandths(double fps) { return std::round(fps * 1000) / 1000; }

std::uint32_t frame_count(double frames) {
    const double rounded = std::round(frames);
    if (!(rounded > 0)) return 0;
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(rounded);
}

ast::AssetType asset_type(const types::MediaItem& item) {
    const auto& info = item.media_info;
    if (state::compiler_convert_source::is_still_image(item)) return ast::AssetType::Image;
    if (info.width != 0 && info.height != 0) return info.fps > 0 ? ast::AssetType::Video : ast::AssetType::Image;
    return info.has_audio ? ast::AssetType::Audio : ast::AssetType::Video;
}

}  // namespace

std::string sanitize_asset_name(std::string_view stem) {
    std::string out;
    out.reserve(stem.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stem.data());
    const auto length = static_cast<std::int32_t>(stem.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (c >= '0' && c <= '9'))) {
            out.append(stem.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        } else {
            out.push_back('_');
        }
    }
    const auto first = out.find_first_not_of('_');
    if (first == std::string::npos) return "unnamed";
    out = out.substr(first, out.find_last_not_of('_') - first + 1);
    if (is_ascii_digit(out.front())) out.insert(out.begin(), '_');
    return out;
}

std::string fallback_asset_name(const utils::Uuid& media_id) { return "m" + media_id.to_simple_string(); }

AssetBlocks build_asset_blocks(const std::vector<types::MediaItem>& media_items) {
    AssetBlocks out;
    std::unordered_map<std::string, std::uint64_t> seen;
    std::unordered_set<std::string> taken;
    for (const auto& item : media_items) {
        const std::string stem = file_stem(item.file_name);
        std::string base = utils::to_nfc(stem.empty() ? std::string("unnamed") : sanitize_asset_name(stem));
        std::uint64_t& count = seen[base];
        ++count;
        std::string name = count == 1 ? base : base + "_" + std::to_string(count);
        while (taken.contains(name)) {
            ++count;
            name = base + "_" + std::to_string(count);
        }
        taken.insert(name);
        out.names.insert_or_assign(item.id, std::move(name));
    }
    out.blocks.reserve(media_items.size());
    for (const auto& item : media_items) {
        const auto found = out.names.find(item.id);
        out.blocks.push_back(asset_block(item, found != out.names.end() ? found->second : fallback_asset_name(item.id)));
    }
    return out;
}

ast::AssetBlock asset_block(const types::MediaItem& item, std::string name) {
    const auto& info = item.media_info;
    ast::AssetBlock block;
    block.name = std::move(name);
    block.asset_type = asset_type(item);
    block.file = utils::lossy_utf8(item.file_path);
    block.id = item.id.to_string();
    block.description = item.description;
    if (!state::compiler_convert_source::is_still_image(item)) {
        // A rate that rounds to no frames per second (or is not finite) has
        // no frame notation; the duration is then written in seconds.
        const double rate = round_to_thousandths(info.fps);
        const bool framed = info.fps > 0 && std::isfinite(rate) && rate > 0;
        if (info.duration > 0 && framed) {
            block.duration = ast::Duration::from_frames(frame_count(info.duration * info.fps), rate);
        } else if (info.duration > 0) {
            block.duration = ast::Duration::from_secs(info.duration);
        }
        if (info.fps > 0 && std::isfinite(rate)) block.fps = rate;
    }
    if (info.width != 0) block.width = info.width;
    if (info.height != 0) block.height = info.height;
    if (info.has_audio && info.channels != 0) block.channels = info.channels;
    if (info.has_audio && info.sample_rate != 0) block.sample_rate = info.sample_rate;
    block.tags = item.tags;
    return block;
}

}  // namespace tavik::bridge
