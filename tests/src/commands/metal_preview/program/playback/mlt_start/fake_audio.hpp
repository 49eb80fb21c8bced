#pragma once
// A program audio service that records what a start asks of it, can hold a
// begin until the test lets it go, and can fail any step.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "preview/monitors/program/playback/mlt_start/program_audio.hpp"

namespace tavik::commands::metal_preview::program::playback::mlt_start::testing {

class FakeAudio final : public ProgramAudioService {
public:
    Result<bool> preroll(const ProgramAudioGraph&, double) override {
        record("preroll");
        return true;
    }
    Result<void> begin_replacement(const AudioReplacementRequest& request, double) override {
        record("begin " + std::to_string(request.start_token));
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !hold_begin_; });
        }
        if (on_begin) on_begin();
        if (fail_begin) return std::unexpected(error("begin failed"));
        return {};
    }
    Result<void> activate_replacement(const AudioReplacementRequest& request) override {
        record("activate " + std::to_string(request.start_token));
        if (fail_activate) return std::unexpected(error("activation failed"));
        return {};
    }
    Result<void> finish_replacement(const AudioReplacementRequest& request, bool commit) override {
        record((commit ? "commit " : "abort ") + std::to_string(request.start_token));
        if (commit && fail_commit) return std::unexpected(error("commit failed"));
        return {};
    }
    bool wait_started(const AudioReplacementRequest&, std::chrono::steady_clock::time_point, double) override {
        return true;
    }
    Result<bool> stop(const ProgramAudioGraph&, std::uint64_t previous, std::uint64_t next) override {
        record("stop " + std::to_string(previous) + "->" + std::to_string(next));
        return stop_answer;
    }
    Result<bool> pause(const ProgramAudioGraph&) override {
        record("pause");
        return true;
    }

    void hold_begin() {
        std::lock_guard lock(mutex_);
        hold_begin_ = true;
    }
    void release_begin() {
        {
            std::lock_guard lock(mutex_);
            hold_begin_ = false;
        }
        changed_.notify_all();
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits (at most two seconds) until `call` was recorded `times` times.
    bool wait_for(const std::string& call, std::size_t times = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(2), [&] { return count_locked(call) >= times; });
    }
    std::size_t count(const std::string& call) {
        std::lock_guard lock(mutex_);
        return count_locked(call);
    }

    bool fail_begin = false;
    bool fail_activate = false;
    bool fail_commit = false;
    Result<bool> stop_answer = true;
    std::function<void()> on_begin;

private:
    static TavikError error(const char* text) { return TavikError{error_kind::PlaybackError{text}}; }
    void record(std::string call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
    }
    std::size_t count_locked(const std::string& call) const {
        std::size_t n = 0;
        for (const std::string& c : calls_) n += c == call ? 1 : 0;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;  // guarded by mutex_
    bool hold_begin_ = false;         // guarded by mutex_
};

}  // namespace tavik::commands::metal_preview::program::playback::mlt_start::testing
