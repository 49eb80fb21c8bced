#pragma once
// A thumbnail session whose worker answers from a script (frames of the
// asked size, aborted renders, deferrals, failures) and records what it was
// asked, for the MLT road of the thumbnail extraction.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "mlt_engine/session/thumbnail_session.hpp"

namespace tavik::commands::thumbnail::testing {

namespace session = mlt_engine::session;

struct ScriptedFrames {};  // one solid frame of the asked size
struct ScriptedNoFrame {};
using ScriptedAnswer = std::variant<ScriptedFrames, ScriptedNoFrame, session::MltThumbnailSessionError>;

inline session::MltThumbnailSessionError aborted() {
    return {session::MediaWorker::Thumbnail, session::media_worker_error::Mlt{mlt::MltError::render_aborted()}};
}
inline session::MltThumbnailSessionError deferred() {
    return {session::MediaWorker::Thumbnail, session::media_worker_error::DeferredForKeyframes{}};
}
inline session::MltThumbnailSessionError failed_operation() {
    return {session::MediaWorker::Thumbnail, session::media_worker_error::Mlt{mlt::MltError::operation("render", -3)}};
}

struct ScriptedSession {
    std::mutex mutex;
    std::deque<ScriptedAnswer> script;  // when empty: frames
    std::vector<session::FrameSize> sizes;
    std::vector<double> times;

    std::size_t renders() {
        std::lock_guard lock(mutex);
        return sizes.size();
    }
};

// A started session manager over `script`.
inline std::shared_ptr<session::MltThumbnailSessionManager> scripted_sessions(
    std::shared_ptr<ScriptedSession> script) {
    auto manager = session::MltThumbnailSessionManager::start_with_diagnostics(
        std::nullopt, mlt_engine::MltDiagnostics{}, [script](session::MediaWorkerContext<session::ThumbnailRequest> context) {
            for (;;) {
                auto next = context.requests.receive();
                if (!std::holds_alternative<session::ThumbnailRequest>(next)) return;
                auto* batch = std::get_if<session::thumbnail_request::RenderBatch>(&std::get<session::ThumbnailRequest>(next));
                if (batch == nullptr) return;
                ScriptedAnswer answer = ScriptedFrames{};
                const session::FrameSize size = batch->size.value_or(session::FrameSize{8, 8});
                {
                    std::lock_guard lock(script->mutex);
                    script->sizes.push_back(size);
                    script->times.insert(script->times.end(), batch->times.begin(), batch->times.end());
                    if (!script->script.empty()) {
                        answer = std::move(script->script.front());
                        script->script.pop_front();
                    }
                }
                if (auto* error = std::get_if<session::MltThumbnailSessionError>(&answer)) {
                    batch->reply.send(std::unexpected(std::move(*error)));
                } else if (std::holds_alternative<ScriptedNoFrame>(answer)) {
                    batch->reply.send(std::vector<mlt::timeline::BgraFrame>{});
                } else {
                    mlt::timeline::BgraFrame frame;
                    frame.width = size.width;
                    frame.height = size.height;
                    frame.stride = std::uint64_t(size.width) * 4;
                    frame.bytes.buffer().assign(std::size_t(size.width) * size.height * 4, 0x80);
                    std::vector<mlt::timeline::BgraFrame> frames;
                    frames.push_back(std::move(frame));
                    batch->reply.send(std::move(frames));
                }
            }
        });
    if (!manager) return nullptr;
    return std::make_shared<session::MltThumbnailSessionManager>(std::move(*manager));
}

}  // namespace tavik::commands::thumbnail::testing
