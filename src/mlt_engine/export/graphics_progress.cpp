#include "mlt_engine/export/graphics_progress.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

namespace tavik::mlt_engine::export_::graphics_progress {

std::uint32_t graphic_count(const types::export_::SequenceSnapshot& snapshot) {
    std::vector<const types::Sequence*> stack{&snapshot.sequence};
    std::set<utils::Uuid> visited;
    std::set<utils::Uuid> graphics;
    while (!stack.empty()) {
        const types::Sequence* sequence = stack.back();
        stack.pop_back();
        if (!visited.insert(sequence->id).second) continue;
        for (const auto& track : sequence->tracks) {
            for (const auto& item : track.clips) {
                if (const auto* clip = item.get_if<types::clip::Clip>()) {
                    const bool graphic = std::any_of(
                        snapshot.media_items.begin(), snapshot.media_items.end(), [&](const types::MediaItem& media) {
                            return media.id == clip->media_ref && media.media_info.codec_video == "html-composition";
                        });
                    if (graphic) graphics.insert(clip->media_ref);
                } else if (const auto* nested = item.get_if<types::clip::NestedClip>()) {
                    for (const auto& candidate : snapshot.sequences) {
                        if (candidate.id == nested->sequence_ref) stack.push_back(&candidate);
                    }
                }
            }
        }
    }
    return static_cast<std::uint32_t>(std::min<std::size_t>(graphics.size(), std::numeric_limits<std::uint32_t>::max()));
}

std::optional<GraphicsProgress> Step::advance(std::string_view key, std::uint32_t done, std::uint32_t total,
                                              std::uint32_t expected) {
    auto found = std::find(keys.begin(), keys.end(), key);
    const auto index = static_cast<std::uint32_t>(found - keys.begin());
    if (found == keys.end()) keys.emplace_back(key);
    const std::uint32_t graphics = std::max<std::uint32_t>(expected, static_cast<std::uint32_t>(keys.size()));
    const float ratio = total == 0 ? 1.0F : static_cast<float>(done) / static_cast<float>(total);
    std::uint32_t percent = 100;
    if (total != 0) {
        const float scaled = ratio * 100.0F;
        percent = scaled >= 4294967295.0F ? std::numeric_limits<std::uint32_t>::max()
                                          : static_cast<std::uint32_t>(std::max(scaled, 0.0F));
    }
    const bool complete = done >= total;
    const std::pair report{index, percent};
    if (!complete && last_report == report) return std::nullopt;
    last_report = report;
    return GraphicsProgress{complete ? index + 1 : index, graphics,
                            (ratio + static_cast<float>(index)) / static_cast<float>(graphics)};
}

compiler::html_graphics::BakeWatch bake_watch(ProgressEmitter emit, std::uint32_t expected,
                                              std::shared_ptr<const std::atomic<bool>> cancel_flag) {
    struct Shared {
        std::mutex mutex;
        Step step;
        ProgressEmitter emit;
        std::uint32_t expected = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->emit = std::move(emit);
    shared->expected = expected;
    compiler::html_graphics::BakeWatch watch;
    watch.progress = [shared](std::string_view key, std::uint32_t done, std::uint32_t total) {
        std::optional<GraphicsProgress> progress;
        {
            const std::lock_guard lock(shared->mutex);
            progress = shared->step.advance(key, done, total, shared->expected);
        }
        if (progress && shared->emit) {
            shared->emit(ProgressReport{0.0F, 0, 1, *progress});
        }
    };
    watch.cancelled = [flag = std::move(cancel_flag)] { return flag && flag->load(std::memory_order_acquire); };
    return watch;
}

}  // namespace tavik::mlt_engine::export_::graphics_progress
