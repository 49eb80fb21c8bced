#pragma once
// A stand-in for the stabiliser analysis behind the coordinator: it renders
// nothing, answers an identity correction per frame, and can be held at a
// frame until the test lets it go, so that tests see every state of an
// analysis without depending on how long a real one takes.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mlt_engine/warp_stabilizer.hpp"
#include "mlt_engine/warp_stabilizer/backend.hpp"
#include "utils/hash.hpp"

namespace tavik::test {

struct WarpScript {
    std::mutex mutex;
    std::condition_variable changed;
    // The analysis stops after reporting this many frames until released.
    std::optional<std::uint32_t> hold_at;        // guarded by mutex
    bool held = false;                           // guarded by mutex: an analysis waits at hold_at
    std::vector<std::string> analysed;           // guarded by mutex: source paths, in order
    std::map<std::string, std::string> failing;  // guarded by mutex: path -> fingerprint error
    std::map<std::string, int> generation;       // guarded by mutex: path -> identity generation
    // Run once the analysis has reported its frames and before it returns.
    std::function<void()> before_return;         // guarded by mutex
    bool throw_fault = false;                    // guarded by mutex: analyse ends the worker
    std::optional<std::uint32_t> table_frames;   // guarded by mutex: a table of another length
    std::string thread_name;                     // guarded by mutex: the analysing thread's kernel name

    void hold(std::uint32_t frame) {
        std::lock_guard lock(mutex);
        hold_at = frame;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            hold_at.reset();
        }
        changed.notify_all();
    }
    bool wait_held() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; });
    }
    std::size_t analyses() {
        std::lock_guard lock(mutex);
        return analysed.size();
    }
    void change_source(const std::string& path) {
        std::lock_guard lock(mutex);
        ++generation[path];
    }
};

class ScriptedWarpAnalysis final : public mlt_engine::warp_stabilizer::WarpAnalysisBackend {
public:
    explicit ScriptedWarpAnalysis(std::shared_ptr<WarpScript> script) : script_(std::move(script)) {}

    std::expected<utils::Digest32, std::string> fingerprint(const std::filesystem::path& path) override {
        std::lock_guard lock(script_->mutex);
        if (auto it = script_->failing.find(path.string()); it != script_->failing.end()) {
            return std::unexpected(it->second);
        }
        return utils::blake3(path.string() + "#" + std::to_string(script_->generation[path.string()]));
    }

    std::expected<mlt::WarpStabilizerAnalysisResult, mlt::MltError> analyze(
        const mlt::WarpStabilizerAnalysisSource& source, const mlt::WarpCancelCheck& cancelled,
        const mlt::WarpProgress& progress) override {
        const std::uint32_t total = source.effect_duration;
        {
            std::lock_guard lock(script_->mutex);
            script_->analysed.push_back(source.source_path.string());
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            script_->thread_name = name;
            if (script_->throw_fault) throw std::runtime_error("scripted analysis fault");
        }
        progress(0, total);
        for (std::uint32_t k = 0; k < total; ++k) {
            if (cancelled()) return std::unexpected(mlt::MltError(mlt::mlt_error_kind::WarpAnalysisCancelled{}));
            progress(k + 1, total);
            std::unique_lock lock(script_->mutex);
            if (script_->hold_at && *script_->hold_at == k + 1) {
                script_->held = true;
                script_->changed.notify_all();
                // A cancel reaches the analysis through its flag alone, so the
                // wait rechecks it.
                while (script_->hold_at && !cancelled()) {
                    script_->changed.wait_for(lock, std::chrono::milliseconds(2));
                }
                script_->held = false;
            }
        }
        if (cancelled()) return std::unexpected(mlt::MltError(mlt::mlt_error_kind::WarpAnalysisCancelled{}));
        std::function<void()> hook;
        {
            std::lock_guard lock(script_->mutex);
            hook = script_->before_return;
        }
        if (hook) hook();
        auto result = identity_result(source);
        std::lock_guard lock(script_->mutex);
        if (script_->table_frames) {
            result.corrections.assign(*script_->table_frames, result.corrections.front());
            result.table = *mlt::timeline::new_warp_stabilizer_table(0, result.corrections);
        }
        return result;
    }

    // One identity translation pair per step and an identity correction per
    // frame, as the module would give for a still picture.
    static mlt::WarpStabilizerAnalysisResult identity_result(const mlt::WarpStabilizerAnalysisSource& source) {
        mlt::WarpStabilizerAnalysisResult result;
        const std::uint32_t total = source.effect_duration;
        for (std::uint32_t k = 1; k < total; ++k) {
            mlt::WarpStabilizerPairMotion pair;
            pair.requested_method = static_cast<std::uint32_t>(source.method);
            pair.resolved_method = -1;
            result.pairs.push_back(pair);
        }
        result.corrections.assign(total, mlt::NativeCorrection{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0});
        result.table = *mlt::timeline::new_warp_stabilizer_table(0, result.corrections);
        result.analysis_width = 64;
        result.analysis_height = 48;
        return result;
    }

private:
    std::shared_ptr<WarpScript> script_;
};

inline std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator> scripted_warp_coordinator(
    std::shared_ptr<WarpScript> script, const std::filesystem::path& cache_dir) {
    auto started = mlt_engine::WarpStabilizerAnalysisCoordinator::start_with(
        std::make_unique<ScriptedWarpAnalysis>(std::move(script)), cache_dir);
    return started ? *started : nullptr;
}

}  // namespace tavik::test
