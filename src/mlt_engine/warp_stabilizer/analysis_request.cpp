#include "mlt_engine/warp_stabilizer/analysis_request.hpp"

#include <bit>
#include <string>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::mlt_engine::warp_stabilizer {
namespace {

// FNV-1a over the little-endian bytes of each field: stable across runs, so
// a logged hash can be compared between processes.
class Hasher {
public:
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h_ ^= p[i];
            h_ *= 0x100000001b3ull;
        }
    }
    template <class T>
    void integer(T value) {
        unsigned char out[sizeof(T)];
        auto u = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out[i] = static_cast<unsigned char>(u & 0xff);
            if constexpr (sizeof(T) > 1) u >>= 8;
        }
        bytes(out, sizeof(T));
    }
    void uuid(const utils::Uuid& id) { bytes(id.bytes().data(), id.bytes().size()); }
    void text(const std::string& s) {
        integer<std::uint64_t>(s.size());
        bytes(s.data(), s.size());
    }
    std::size_t value() const { return static_cast<std::size_t>(h_); }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

std::string u(std::uint64_t v) { return std::to_string(v); }

}  // namespace

bool operator==(const WarpStabilizerPlaybackPoint& a, const WarpStabilizerPlaybackPoint& b) {
    return std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value) &&
           a.frame == b.frame && a.interpolation == b.interpolation;
}

std::uint64_t canonical_f64_bits(double value) {
    return value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value);
}

std::size_t hash_value(const WarpStabilizerAnalysisRequest& r) {
    Hasher h;
    h.integer(r.algorithm_version);
    h.uuid(r.sequence_id);
    h.uuid(r.clip_id);
    h.uuid(r.effect_id);
    h.uuid(r.media_id);
    h.text(r.source_path);
    h.integer(r.source_width);
    h.integer(r.source_height);
    h.integer(r.source_fps_bits);
    h.integer(r.source_duration_bits);
    h.integer(r.display_rotation_degrees);
    h.integer<std::uint8_t>(r.display_flip_horizontal ? 1 : 0);
    h.integer(r.sequence_width);
    h.integer(r.sequence_height);
    h.integer(r.fps_num);
    h.integer(r.fps_den);
    h.integer(r.source_in);
    h.integer(r.source_frame_offset_bits);
    h.integer(r.clip_duration);
    h.integer(r.playback_rate_bits);
    h.integer<std::uint64_t>(r.playback_points.size());
    for (const auto& p : r.playback_points) {
        h.integer(std::bit_cast<std::uint64_t>(p.value));
        h.integer(p.frame);
        h.integer(p.interpolation);
    }
    h.integer<std::uint8_t>(r.freeze_frame_bits ? 1 : 0);
    if (r.freeze_frame_bits) h.integer(*r.freeze_frame_bits);
    h.integer(r.effect_start);
    h.integer(r.effect_duration);
    h.integer(r.method);
    h.integer(r.smoothness_bits);
    return h.value();
}

std::string to_debug_string(const WarpStabilizerAnalysisRequest& r) {
    std::string points = "[";
    for (std::size_t i = 0; i < r.playback_points.size(); ++i) {
        const auto& p = r.playback_points[i];
        if (i > 0) points += ", ";
        points += "(" + types::to_debug_string(p.value) + ", " + u(p.frame) + ", " + u(p.interpolation) + ")";
    }
    points += "]";
    return types::DebugStruct("WarpStabilizerAnalysisRequest")
        .field("algorithm_version", u(r.algorithm_version))
        .field("sequence_id", types::debug_uuid(r.sequence_id))
        .field("clip_id", types::debug_uuid(r.clip_id))
        .field("effect_id", types::debug_uuid(r.effect_id))
        .field("media_id", types::debug_uuid(r.media_id))
        .field("source_path", types::debug_quoted(r.source_path))
        .field("source_width", u(r.source_width))
        .field("source_height", u(r.source_height))
        .field("source_fps_bits", u(r.source_fps_bits))
        .field("source_duration_bits", u(r.source_duration_bits))
        .field("display_rotation_degrees", u(r.display_rotation_degrees))
        .field("display_flip_horizontal", types::debug_bool(r.display_flip_horizontal))
        .field("sequence_width", u(r.sequence_width))
        .field("sequence_height", u(r.sequence_height))
        .field("fps_num", u(r.fps_num))
        .field("fps_den", u(r.fps_den))
        .field("source_in", u(r.source_in))
        .field("source_frame_offset_bits", u(r.source_frame_offset_bits))
        .field("clip_duration", u(r.clip_duration))
        .field("playback_rate_bits", u(r.playback_rate_bits))
        .field("playback_points", points)
        .field("freeze_frame_bits", types::debug_option(r.freeze_frame_bits, [](std::uint64_t v) { return u(v); }))
        .field("effect_start", u(r.effect_start))
        .field("effect_duration", u(r.effect_duration))
        .field("method", u(r.method))
        .field("smoothness_bits", u(r.smoothness_bits))
        .finish();
}

}  // namespace tavik::mlt_engine::warp_stabilizer
