#include "tavik-mlt/src/timeline/source_leases.hpp"

#include <atomic>
#include <memory>

namespace tavik::mlt::timeline {

namespace {

// Installed once and never replaced, so readers need no lock once they see
// it published.
std::atomic<const SourceLeaseProvider*> g_provider{nullptr};

void visit(const TimelineSpec& spec, const SourceLeaseProvider& provider,
           std::vector<SourceLease>& leases) {
    for (const TrackSpec& track : spec.tracks) {
        for (const ClipSpec& clip : track.clips) {
            const std::filesystem::path* path = nullptr;
            if (const auto* media = clip.source.as<clip_source::MediaFile>()) path = &media->path;
            if (const auto* still = clip.source.as<clip_source::StillImage>()) path = &still->path;
            if (path != nullptr) {
                if (SourceLease lease = provider(path->native())) leases.push_back(std::move(lease));
            } else if (const auto* nested = clip.source.as<clip_source::Nested>()) {
                visit(*nested->timeline, provider, leases);
            }
        }
    }
}

}  // namespace

void install_source_lease_provider(SourceLeaseProvider provider) {
    static std::atomic<bool> installing{false};
    if (installing.exchange(true)) return;
    // Lives for the process: graphs may ask it at any time.
    g_provider.store(new SourceLeaseProvider(std::move(provider)), std::memory_order_release);
}

namespace source_leases {

bool provider_installed() { return g_provider.load(std::memory_order_acquire) != nullptr; }

std::vector<SourceLease> collect(const TimelineSpec& spec) {
    std::vector<SourceLease> leases;
    if (const SourceLeaseProvider* provider = g_provider.load(std::memory_order_acquire)) {
        visit(spec, *provider, leases);
    }
    return leases;
}

}  // namespace source_leases

}  // namespace tavik::mlt::timeline
