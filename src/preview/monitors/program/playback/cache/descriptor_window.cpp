#include "preview/monitors/program/playback/cache/descriptor_window.hpp"

#include <algorithm>

#include "preview/monitors/program/playback/cache/cache_support.hpp"
#include "mlt_engine/frame_cache/render_identity.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

void DescriptorWindow::insert(std::uint32_t frame_index, preview::descriptor::FrameDescriptor descriptor) {
    auto [at, added] = descriptors_.insert_or_assign(frame_index, std::move(descriptor));
    (void)at;
    if (added) order_.push_back(frame_index);
    while (descriptors_.size() > kCapacity && !order_.empty()) {
        const std::uint32_t oldest = order_.front();
        order_.pop_front();
        descriptors_.erase(oldest);
        probes_.erase(oldest);
    }
}

const preview::descriptor::FrameDescriptor* DescriptorWindow::find(std::uint32_t frame_index) const {
    auto it = descriptors_.find(frame_index);
    return it == descriptors_.end() ? nullptr : &it->second;
}

const TimedProbe* DescriptorWindow::probe(std::uint32_t frame_index) const {
    auto it = probes_.find(frame_index);
    return it == probes_.end() ? nullptr : &it->second;
}

void DescriptorWindow::store_probe(TimedProbe probe) {
    const std::uint32_t index = probe.frame_index;
    probes_.insert_or_assign(index, std::move(probe));
}

std::expected<ProbedFrame, TavikError> probe_frame(PlaybackProbe& probe, std::uint32_t frame_index, double seconds,
                                                    std::chrono::steady_clock::time_point now) {
    DescriptorWindow& window = *probe.window;
    if (const TimedProbe* recent = window.probe(frame_index);
        recent != nullptr && now - recent->probed_at < DescriptorWindow::kProbeReuse) {
        return ProbedFrame{recent->key, recent->frame_index};
    }
    if (window.find(frame_index) == nullptr) {
        if (probe.builder == nullptr || !*probe.builder) {
            return std::unexpected(playback_error("MLT playback descriptor failed: no descriptor builder"));
        }
        const types::Sequence& sequence = *probe.sequence;
        const std::span<const types::Sequence> only_this(&sequence, 1);
        auto built = (*probe.builder)(sequence, only_this, probe.identity->media_items(), probe.revision,
                                      static_cast<std::uint32_t>(preview::descriptor::QualityHint::Scrub), seconds,
                                      probe.effects);
        if (!built) return std::unexpected(playback_error("MLT playback descriptor failed: " + built.error().to_string()));
        window.insert(frame_index, std::move(*built));
    }
    const preview::descriptor::FrameDescriptor* descriptor = window.find(frame_index);
    if (descriptor == nullptr) {
        return std::unexpected(playback_error("MLT playback descriptor window lost the current frame"));
    }
    auto identity = probe.identity->identity_for(*descriptor);
    if (!identity) {
        return std::unexpected(playback_error("MLT playback cache identity failed: " + identity.error().message));
    }
    auto key = mlt_engine::MltFrameCacheKey::from_descriptor_at_size(
        *descriptor, probe.proxy ? 1 : 0, probe.probe_context, probe.cache_epoch, *identity, probe.output_size.width,
        probe.output_size.height);
    if (!key) return std::unexpected(playback_error("stable MLT playback frame key failed: " + key.error().message()));
    window.store_probe(TimedProbe{now, *key, frame_index});
    return ProbedFrame{*key, frame_index};
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
