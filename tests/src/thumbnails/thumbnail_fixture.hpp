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
#include <string>
#include <vector>

#include "mlt_engine/session/thumbnail_session.hpp"

namespace tavik::commands::thumbnail::testing {

namespace session = mlt_engine::session;

// What the worker answers to one batch.
enum class Scripted {
    frames,    // one solid frame of the asked size
    no_frame,  // an empty list
    aborted,   // the MLT render was aborted
    deferred,  // waiting for the source's keyframes
    failed,    // another MLT error
};

inline session::MltThumbnailSessionError scripted_error(Scripted kind) {
    namespace mwe = session::media_worker_error;
    switch (kind) {
        case Scripted::aborted: return {session::MediaWorker::Thumbnail, mwe::Mlt{mlt::MltError::render_aborted()}};
        case Scripted::deferred: return {session::MediaWorker::Thumbnail, mwe::DeferredForKeyframes{}};
        default: return {session::MediaWorker::Thumbnail, mwe::Mlt{mlt::MltError::operation("render", -3)}};
    }
}

struct ScriptedSession {
    std::mutex mutex;
    std::deque<Scripted> script;  // when empty: frames
    std::vector<session::FrameSize> sizes;
    std::vector<double> times;
    std::vector<std::string> paths;
    std::vector<std::uint8_t> priorities;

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
                Scripted answer = Scripted::frames;
                // Without a size: the item's own, else 8 × 8.
                const auto& info = batch->media.media_info;
                const session::FrameSize own = info.width > 0 && info.height > 0
                                                   ? session::FrameSize{info.width, info.height}
                                                   : session::FrameSize{8, 8};
                const session::FrameSize size = batch->size.value_or(own);
                {
                    std::lock_guard lock(script->mutex);
                    script->sizes.push_back(size);
                    script->times.insert(script->times.end(), batch->times.begin(), batch->times.end());
                    script->paths.push_back(batch->media.file_path);
                    script->priorities.push_back(batch->priority);
                    if (!script->script.empty()) {
                        answer = script->script.front();
                        script->script.pop_front();
                    }
                }
                if (answer == Scripted::no_frame) {
                    batch->reply.send(std::vector<mlt::timeline::BgraFrame>{});
                } else if (answer != Scripted::frames) {
                    batch->reply.send(std::unexpected(scripted_error(answer)));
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
