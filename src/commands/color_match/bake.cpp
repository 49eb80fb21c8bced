#include "commands/color_match/bake.hpp"

#include <bit>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include "utils/atomic_write.hpp"
#include "utils/siphash.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::color_match::bake {

namespace fs = std::filesystem;

namespace {

void append_six_decimals(std::string& out, float value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, written.ptr);
}

std::string cube_path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

}  // namespace

std::uint64_t lut_content_hash(std::span<const transfer::Rgb> lut) {
    utils::SipHash13 hasher;
    for (const transfer::Rgb& entry : lut) {
        for (float v : entry) hasher.write_le(std::bit_cast<std::uint32_t>(v));
    }
    return hasher.finish();
}

std::string shot_match_file_name(std::span<const transfer::Rgb> lut) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(lut_content_hash(lut)));
    return std::string("shot-match-") + hex + ".cube";
}

std::string cube_text(std::string_view title, std::span<const transfer::Rgb> lut) {
    std::string out;
    out.reserve(96 + lut.size() * 27);
    out += "TITLE \"";
    out += title;
    out += "\"\nLUT_3D_SIZE 33\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
    for (const transfer::Rgb& entry : lut) {
        append_six_decimals(out, entry[0]);
        out += ' ';
        append_six_decimals(out, entry[1]);
        out += ' ';
        append_six_decimals(out, entry[2]);
        out += '\n';
    }
    return out;
}

runtime::Task<Result<void>> write_cube(fs::path path, std::string title, transfer::Lattice lut) {
    std::string text = cube_text(title, lut);
    auto written = co_await utils::write_bytes_atomic(path, std::move(text));
    if (written) co_return Result<void>();
    if (const auto* io = written.error().as<utils::AtomicWriteError::Io>()) {
        co_return std::unexpected(
            TavikError::from_io(io->source, "write " + cube_path_text(path) + ": " + io->source.message()));
    }
    co_return std::unexpected(TavikError::io("write " + cube_path_text(path) + ": " + written.error().to_string()));
}

runtime::Task<Result<fs::path>> write_cube_hashed(fs::path directory, transfer::Lattice lut) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
        co_return std::unexpected(
            TavikError::from_io(ec, "create " + cube_path_text(directory) + ": " + ec.message()));
    }
    fs::path path = directory / shot_match_file_name(lut);
    // A link under the name is no finished table of ours: it is replaced.
    if (fs::is_regular_file(fs::symlink_status(path, ec))) co_return path;
    // Named: GCC 12 may destroy a temporary of a co_await expression twice.
    std::string title(kShotMatchTitle);
    auto written = co_await write_cube(path, std::move(title), std::move(lut));
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return path;
}

Result<types::clip::Clip> find_media_clip(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip != nullptr && clip->id == clip_id) return *clip;
        }
    }
    return std::unexpected(
        TavikError::edit_rejected("clip " + clip_id.to_string() + " is not a media clip on the active sequence"));
}

}  // namespace tavik::commands::color_match::bake
