#include "preview/monitors/program/playback/mlt_start/prepared.hpp"

#include <exception>
#include <utility>

#include <asio/post.hpp>

namespace tavik::commands::metal_preview::program::playback::mlt_start {

namespace {

TavikError playback_error(std::string text) { return error_kind::PlaybackError{std::move(text)}; }

void finish_quietly(const AudioReplacementRequest& request) {
    try {
        if (request.service) (void)request.service->finish_replacement(request, false);
    } catch (...) {
        // Giving up is best effort; the next start replaces the audio anyway.
    }
}

runtime::Task<void> give_up_after_stage(std::shared_ptr<StageCompletion> completion, AudioReplacementRequest request) {
    co_await completion->wait();
    try {
        auto work = [request = std::move(request)] { finish_quietly(request); };
        co_await runtime::spawn_blocking(std::move(work));
    } catch (...) {
    }
}

}  // namespace

void give_up_in_background(AudioReplacementRequest request) {
    asio::post(runtime::blocking_pool(), [request = std::move(request)] { finish_quietly(request); });
}

PreparedMltPlayback PreparedMltPlayback::without_audio(std::uint64_t revision, std::uint64_t start_token, bool proxy,
                                                       std::uint8_t preview_divisor) {
    PreparedMltPlayback out;
    out.revision_ = revision;
    out.start_token_ = start_token;
    out.proxy_ = proxy;
    out.preview_divisor_ = preview_divisor;
    return out;
}

PreparedMltPlayback PreparedMltPlayback::with_audio(AudioReplacementRequest transaction, double start_position,
                                                    std::uint8_t preview_divisor) {
    PreparedMltPlayback out;
    out.revision_ = transaction.revision;
    out.start_token_ = transaction.start_token;
    out.proxy_ = transaction.proxy;
    out.start_position_ = start_position;
    out.preview_divisor_ = preview_divisor;
    out.has_mlt_audio_ = true;
    out.transaction_ = std::move(transaction);
    return out;
}

PreparedMltPlayback::PreparedMltPlayback(PreparedMltPlayback&& other) noexcept
    : transaction_(std::exchange(other.transaction_, std::nullopt)),
      revision_(other.revision_),
      start_token_(other.start_token_),
      start_position_(other.start_position_),
      has_mlt_audio_(other.has_mlt_audio_),
      proxy_(other.proxy_),
      preview_divisor_(other.preview_divisor_) {}

PreparedMltPlayback::~PreparedMltPlayback() {
    if (transaction_) give_up_in_background(*std::exchange(transaction_, std::nullopt));
}

Result<void> PreparedMltPlayback::activate_audio_now() {
    if (!has_mlt_audio_) return {};
    if (!transaction_) {
        return std::unexpected(playback_error("MLT audio transaction ownership was lost before activation"));
    }
    const AudioReplacementRequest request = *transaction_;
    return request.service->activate_replacement(request);
}

bool PreparedMltPlayback::wait_audio_started(std::chrono::milliseconds budget) {
    if (!has_mlt_audio_) return true;
    if (!transaction_) return false;
    const AudioReplacementRequest request = *transaction_;
    return request.service->wait_started(request, std::chrono::steady_clock::now() + budget, start_position_);
}

Result<void> PreparedMltPlayback::finish_audio_now(bool commit) {
    if (!has_mlt_audio_) return {};
    if (!transaction_) return std::unexpected(playback_error("MLT audio transaction was already finalized"));
    const AudioReplacementRequest request = *transaction_;
    if (auto finished = request.service->finish_replacement(request, commit); !finished) {
        return std::unexpected(finished.error());
    }
    transaction_.reset();
    return {};
}

void StageCompletion::complete() {
    done.store(true, std::memory_order_seq_cst);
    woken.notify_all();
}

runtime::Task<void> StageCompletion::wait() {
    for (;;) {
        const std::uint64_t seen = woken.seen();
        if (done.load(std::memory_order_seq_cst)) co_return;
        co_await woken.wait(seen);
    }
}

AudioStageCleanup::AudioStageCleanup(AudioReplacementRequest request)
    : request_(std::move(request)), completion_(std::make_shared<StageCompletion>()) {}

AudioStageCleanup::AudioStageCleanup(AudioStageCleanup&& other) noexcept
    : request_(std::exchange(other.request_, std::nullopt)), completion_(other.completion_) {}

AudioStageCleanup::~AudioStageCleanup() {
    if (!request_) return;
    try {
        runtime::spawn(give_up_after_stage(completion_, *std::exchange(request_, std::nullopt)));
    } catch (...) {
    }
}

}  // namespace tavik::commands::metal_preview::program::playback::mlt_start
