#pragma once
// A scripted application for the render-ahead planner: keys by frame,
// caches as sets, renders that advance a fake clock and can run a hook
// (moving the playhead, stopping the cache, an edit) while they are "in
// flight". Thread-safe, so the worker tests can drive it from their thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "preview/monitors/program/playback/cache/prefetch/render_ahead.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch::testing {

inline Key key_of(std::uint32_t frame, std::uint8_t version = 0) {
    utils::Digest32 digest{};
    digest[0] = static_cast<std::uint8_t>(frame & 0xff);
    digest[1] = static_cast<std::uint8_t>((frame >> 8) & 0xff);
    digest[2] = static_cast<std::uint8_t>((frame >> 16) & 0xff);
    digest[3] = version;
    digest[31] = 0xaa;
    return Key(digest);
}

inline mlt_engine::frame_cache::SharedFrame cpu_frame() { return std::make_shared<const mlt::timeline::BgraFrame>(); }

struct Script {
    using RenderResult = std::expected<ReadyFrame, mlt_engine::session::MltSessionError>;

    std::mutex mutex;
    StartToken latest = 1;
    StartToken published = 1;
    bool gate_busy = false;
    std::optional<RenderAheadHost::Counters> counters = RenderAheadHost::Counters{5, 9};
    std::set<std::uint32_t> probe_fails;
    std::map<std::uint32_t, std::uint8_t> key_versions;  // a changed frame's content
    std::set<Key> memory;
    std::set<Key> disk;
    std::optional<double> cut;
    bool lease_available = false;
    std::chrono::steady_clock::time_point clock{std::chrono::seconds(100)};
    std::chrono::milliseconds render_cost{10};

    // Records.
    std::vector<std::uint32_t> probed;
    std::vector<Key> protected_keys;
    std::vector<Key> scheduled;
    std::vector<PlaybackFrameRequest> renders;
    std::vector<std::pair<Key, std::uint64_t>> stored;  // key, revision
    int clear_probes = 0;
    int registrations = 0;
    int live_registrations = 0;

    // Runs while a frame renders (the lock is not held); the default answer
    // is a CPU frame, or Cancelled when the flag was set.
    std::function<void(std::uint32_t frame)> during_render;
    std::function<RenderResult(const PlaybackFrameRequest&, bool leased)> answer;

    Key key(std::uint32_t frame) {
        auto v = key_versions.find(frame);
        return key_of(frame, v == key_versions.end() ? 0 : v->second);
    }
};

class ScriptedHost final : public RenderAheadHost {
public:
    explicit ScriptedHost(std::shared_ptr<Script> script, std::function<void()> on_drop = {})
        : s_(std::move(script)), on_drop_(std::move(on_drop)) {}
    ~ScriptedHost() override {
        if (on_drop_) on_drop_();
    }

    template <class F>
    auto locked(F&& f) -> decltype(f()) {
        std::lock_guard lock(s_->mutex);
        return f();
    }

    StartToken latest_token() override { return locked([&] { return s_->latest; }); }
    StartToken published_token() override { return locked([&] { return s_->published; }); }
    bool try_with_latest_start(StartToken token, const std::function<void()>& f) override {
        if (locked([&] { return s_->gate_busy || s_->latest != token; })) return false;
        f();
        return true;
    }
    bool with_latest_start_blocking(StartToken token, const std::function<void()>& f) override {
        if (locked([&] { return s_->latest != token; })) return false;
        f();
        return true;
    }
    std::expected<Key, TavikError> probe(std::uint64_t, OutputSize, std::uint32_t frame, double) override {
        std::lock_guard lock(s_->mutex);
        s_->probed.push_back(frame);
        if (s_->probe_fails.contains(frame)) {
            return std::unexpected(TavikError{error_kind::PlaybackError{"no descriptor"}});
        }
        return s_->key(frame);
    }
    void clear_probes() override { locked([&] { return ++s_->clear_probes; }); }
    std::optional<Counters> domain_counters() override { return locked([&] { return s_->counters; }); }
    bool try_protect(const std::vector<Key>& keys) override {
        std::lock_guard lock(s_->mutex);
        s_->protected_keys = keys;
        return true;
    }
    bool try_contains(std::uint64_t, std::uint64_t, const Key& key) override {
        return locked([&] { return s_->memory.contains(key); });
    }
    bool store(std::uint64_t, std::uint64_t revision, const Key& key, mlt_engine::frame_cache::SharedFrame) override {
        std::lock_guard lock(s_->mutex);
        s_->stored.emplace_back(key, revision);
        s_->memory.insert(key);
        return true;
    }
    std::function<bool(const Key&)> disk_snapshot() override {
        auto disk = locked([&] { return s_->disk; });
        return [disk](const Key& key) { return disk.contains(key); };
    }
    std::shared_ptr<void> register_render(std::uint64_t, CancelFlag) override {
        std::lock_guard lock(s_->mutex);
        ++s_->registrations;
        ++s_->live_registrations;
        auto script = s_;
        return std::shared_ptr<void>(nullptr, [script](void*) {
            std::lock_guard inner(script->mutex);
            --script->live_registrations;
        });
    }
    void schedule_disk(DiskPrefetch&, const Key& key, std::uint64_t, std::uint64_t, StartToken) override {
        std::lock_guard lock(s_->mutex);
        s_->scheduled.push_back(key);
    }
    std::optional<preview::GpuPresentLease> acquire_lease(std::uint32_t, std::uint32_t) override {
        return std::nullopt;  // as on this platform; GPU results come from `answer`
    }
    std::expected<ReadyFrame, mlt_engine::session::MltSessionError> render(
        const PlaybackFrameRequest& request, std::optional<preview::GpuPresentLease> lease) override {
        std::function<void(std::uint32_t)> during;
        std::function<Script::RenderResult(const PlaybackFrameRequest&, bool)> answer;
        {
            std::lock_guard lock(s_->mutex);
            s_->renders.push_back(request);
            s_->clock += s_->render_cost;
            during = s_->during_render;
            answer = s_->answer;
        }
        if (during) during(request.frame);
        if (answer) return answer(request, lease.has_value());
        if (request.cancel->load()) return std::unexpected(mlt_engine::session::MltSessionError::cancelled());
        return ReadyFrame(std::in_place_type<mlt_engine::frame_cache::SharedFrame>, cpu_frame());
    }
    std::optional<double> next_video_cut(double) override { return locked([&] { return s_->cut; }); }
    std::chrono::steady_clock::time_point now() override { return locked([&] { return s_->clock; }); }

private:
    std::shared_ptr<Script> s_;
    std::function<void()> on_drop_;
};

inline std::vector<std::uint32_t> rendered_frames(Script& s) {
    std::lock_guard lock(s.mutex);
    std::vector<std::uint32_t> out;
    for (const PlaybackFrameRequest& r : s.renders) out.push_back(r.frame);
    return out;
}

// 30 fps, 300 frames, epoch 5, revision 9, token 1.
inline RenderAheadConfig config_for(OutputSize size) {
    RenderAheadConfig config;
    config.sequence_uuid = *utils::Uuid::parse("6b1f3c1e-8d1a-4c55-9e0b-2f4c8a9d7e11");
    config.revision = 9;
    config.start_token = 1;
    config.cache_epoch = 5;
    config.output_size = size;
    config.frame_grid = mlt_engine::MltFrameGrid{30, 1, 300};
    config.variant = GraphVariant{false, true, 1};
    return config;
}

// A shared state with a queue of its own, so tests never meet the process's.
inline RenderPrefetchShared private_shared() {
    RenderPrefetchShared shared;
    shared.gpu_ready = std::make_shared<GpuReadyQueue>();
    return shared;
}

inline LookaheadRequest request_at(const RenderPrefetchShared& shared, std::uint32_t frame, double rate = 1,
                                   OutputSize size = {8192, 8192}, StartToken token = 1) {
    return LookaheadRequest{shared, key_of(frame), frame / 30.0, frame, rate, 9, token, size, false};
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch::testing
