#include "preview/monitors/program/playback/cache/prefetch/decoder_next.hpp"

#include <limits>
#include <mutex>

#include "preview/monitors/program/playback/cache/prefetch/render_prefetch.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

namespace {
struct DecoderRecord {
    DecoderKey key;
    std::uint32_t next = 0;
};

// The one record of the process; a failed holder leaves it whole (each
// write replaces it at once), so it is used anyway.
std::mutex& record_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<DecoderRecord>& record() {
    static std::optional<DecoderRecord> value;
    return value;
}
}  // namespace

DecoderKey decoder_key(const utils::Uuid& sequence, std::uint64_t revision, bool proxy, bool effects,
                       std::uint8_t preview_divisor) {
    return DecoderKey{sequence, revision, playback_variant_bytes(proxy, effects, preview_divisor)};
}

std::optional<std::uint32_t> decoder_next(const DecoderKey& key) {
    std::lock_guard lock(record_mutex());
    if (!record() || !(record()->key == key)) return std::nullopt;
    return record()->next;
}

void record_decoder_position(const DecoderKey& key, std::uint32_t frame) {
    const std::uint32_t next = frame == std::numeric_limits<std::uint32_t>::max() ? frame : frame + 1;
    std::lock_guard lock(record_mutex());
    record() = DecoderRecord{key, next};
}

bool decoder_resumes_at(std::uint32_t frame, std::optional<std::uint32_t> next, const std::set<std::uint32_t>& queued) {
    if (!next) return false;
    const std::uint32_t n = *next;
    const std::uint32_t after = frame == std::numeric_limits<std::uint32_t>::max() ? frame : frame + 1;
    if (n == frame || n == after) return true;
    if (frame > n) return false;
    for (std::uint32_t f = after; f < n; ++f) {
        if (!queued.contains(f)) return false;
    }
    return true;
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
