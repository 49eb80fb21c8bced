#include "preview/monitors/program/spatial_plate_cache.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "preview/monitors/program/spatial_plates.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "preview/scrub_diag.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/track.hpp"

namespace tavik::commands::metal_preview::program::spatial_plate_cache {

namespace {

struct PlateList {
    std::mutex mutex;
    bool broken = false;               // guarded by mutex; set when a failure escaped while held
    std::vector<CachedPlate> entries;  // guarded by mutex; oldest first
};

PlateList& plates() {
    static PlateList list;
    return list;
}

std::string poisoned() { return "plate cache poisoned"; }

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::size_t item_count(const types::Sequence& sequence) {
    std::size_t count = 0;
    for (const types::Track& track : sequence.tracks) count += track.clips.size();
    return count;
}

// Runs `work` on the list under its lock, marking it broken when a failure
// escapes half way.
template <typename F>
auto with_list(F work) -> std::invoke_result_t<F, PlateList&> {
    PlateList& list = plates();
    std::lock_guard lock(list.mutex);
    try {
        return work(list);
    } catch (...) {
        list.broken = true;
        throw;
    }
}

std::expected<SharedBgraFrame, std::string> render_plate(const PlateContext& context, const types::Sequence& plate,
                                                         std::uint32_t plate_index) {
    if (context.runtime == nullptr) return std::unexpected(std::string("MLT runtime unavailable"));
    const bool over_transparent = plate_index == spatial_plates::kAbovePlate;
    const auto build_start = std::chrono::steady_clock::now();
    auto spec = mlt_engine::compiler::build_timeline_spec_with_registry(
        {plate, context.sequences, context.media, nullptr, context.options});
    if (!spec) return std::unexpected(spec.error().message());
    // The above plate stays see-through wherever no clip covers it, so the
    // moved layer shows under it.
    auto graph = over_transparent ? mlt::timeline::CompiledTimeline::compile_over_transparent(*context.runtime, *spec)
                                  : mlt::timeline::CompiledTimeline::compile(*context.runtime, *spec);
    if (!graph) return std::unexpected(graph.error().message());
    if (context.prewarm) graph->set_priority(mlt::RenderPriority::Background);
    const auto render_start = std::chrono::steady_clock::now();
    auto frame = graph->render_bgra_frame(context.frame_index);
    const auto render_end = std::chrono::steady_clock::now();
    if (preview::scrub_diag_enabled()) {
        preview::scrub_diag::write_diagnostic(fmt::format(
            "spatial_plate transparent={} clips={} compile_ms={:.1f} render_ms={:.1f} ok={}", over_transparent,
            item_count(plate), ms_between(build_start, render_start), ms_between(render_start, render_end),
            frame.has_value()));
    }
    if (!frame) return std::unexpected(frame.error().message());
    return std::make_shared<const mlt::timeline::BgraFrame>(std::move(*frame));
}

}  // namespace

std::optional<PlateKey> PlateKey::capture(const PlateContext& context, const types::Sequence& plate,
                                          std::uint32_t plate_index) {
    PlateKey key;
    for (const types::MediaItem& item : context.media) {
        auto stamp = spatial_baseline::file_stamp(item.file_path);
        if (!stamp) return std::nullopt;
        key.files.emplace_back(item.file_path, stamp);
        if (context.options.use_proxies && item.proxy_path) {
            if (auto proxy = spatial_baseline::file_stamp(*item.proxy_path)) key.files.emplace_back(*item.proxy_path, proxy);
        }
    }
    key.plate = plate;
    key.plate.version = 0;
    for (const types::Sequence& sequence : context.sequences) {
        if (sequence.id != plate.id) key.other_sequences.push_back(sequence);
    }
    key.media.assign(context.media.begin(), context.media.end());
    key.frame_index = context.frame_index;
    key.options = context.options;
    key.plate_index = plate_index;
    return key;
}

bool operator==(const PlateKey& a, const PlateKey& b) {
    return a.frame_index == b.frame_index && a.plate_index == b.plate_index && a.plate == b.plate &&
           a.other_sequences == b.other_sequences && a.media == b.media && a.files == b.files &&
           a.options == b.options;
}

SharedBgraFrame cached_plate(const PlateContext& context, const types::Sequence& plate, std::uint32_t plate_index) {
    const auto key = PlateKey::capture(context, plate, plate_index);
    if (!key) return nullptr;
    return with_list([&](PlateList& list) -> SharedBgraFrame {
        if (list.broken) return nullptr;
        const auto it = std::ranges::find_if(list.entries, [&](const CachedPlate& e) { return e.key == *key; });
        return it == list.entries.end() ? nullptr : it->frame;
    });
}

std::expected<SharedBgraFrame, std::string> render_plate_cached(const PlateContext& context,
                                                                const types::Sequence& plate,
                                                                std::uint32_t plate_index,
                                                                std::optional<mlt::timeline::BgraFrame> cut) {
    auto key = PlateKey::capture(context, plate, plate_index);
    if (key) {
        auto found = with_list([&](PlateList& list) -> std::expected<SharedBgraFrame, std::string> {
            if (list.broken) return std::unexpected(poisoned());
            const auto it = std::ranges::find_if(list.entries, [&](const CachedPlate& e) { return e.key == *key; });
            return it == list.entries.end() ? nullptr : it->frame;
        });
        if (!found || *found) return found;
    }

    // Rendered without the lock: two renders of one plate may overlap, and
    // the later insert replaces the earlier.
    SharedBgraFrame frame;
    if (cut) {
        frame = std::make_shared<const mlt::timeline::BgraFrame>(std::move(*cut));
    } else {
        auto rendered = render_plate(context, plate, plate_index);
        if (!rendered) return rendered;
        frame = std::move(*rendered);
    }

    if (key) {
        auto again = PlateKey::capture(context, plate, plate_index);
        if (again && *again == *key) {
            auto stored = with_list([&](PlateList& list) -> bool {
                if (list.broken) return false;
                std::erase_if(list.entries, [&](const CachedPlate& e) { return e.key == *key; });
                list.entries.push_back({std::move(*key), frame});
                while (list.entries.size() > kMaxPlates) list.entries.erase(list.entries.begin());
                return true;
            });
            if (!stored) return std::unexpected(poisoned());
        }
    }
    return frame;
}

}  // namespace tavik::commands::metal_preview::program::spatial_plate_cache
