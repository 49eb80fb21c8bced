#include "support/scripted_worker.hpp"

#include <pthread.h>

#include <variant>

namespace tavik::test {

using namespace session;

struct ScriptedWorker::State {
    ScriptedWorkerScript script;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool held = false;
    bool waiting_at_hold = false;
    bool die = false;
    bool ended = false;
    std::vector<std::string> served;
    std::vector<std::uint64_t> generations;
    std::vector<utils::Uuid> invalidated;
    std::string thread_name;
};

namespace {

std::string kind_name(const Request& request) {
    static constexpr const char* kNames[] = {
        "primeFrame",       "compile",     "status",      "renderFrame",         "warmFrame",
        "renderAtSeconds",  "prepareAudio", "stageAudioReplacement", "activateAudioReplacement",
        "finishAudioReplacement", "audioStatus", "pauseAudio", "resumeAudio", "audioClockStall", "stopAudio",
        "cutSpatialSources", "invalidate", "invalidateAll", "audioOutputEvent", "shutdown"};
    return kNames[request.index()];
}

mlt::timeline::BgraFrame small_frame(std::uint32_t index, std::uint32_t width, std::uint32_t height) {
    mlt::timeline::BgraFrame frame;
    frame.frame = index;
    frame.width = width;
    frame.height = height;
    frame.stride = std::uint64_t{width} * 4;
    return frame;
}

bool raised(const CancelFlag& flag) { return flag && flag->load(std::memory_order_acquire); }

}  // namespace

ScriptedWorker::ScriptedWorker(ScriptedWorkerScript script) : state_(std::make_shared<State>()) {
    state_->script = std::move(script);
}

WorkerEntry ScriptedWorker::entry() const {
    return [state = state_](WorkerContext context) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard held(state->mutex);
            state->thread_name = name;
        }
        context.diagnostics.worker_started(context.kind);
        std::optional<MltGraphStatus> last_status;
        for (;;) {
            auto next = context.requests.receive();
            if (!std::holds_alternative<Request>(next)) break;
            Request request = std::move(std::get<Request>(next));
            {
                std::unique_lock held(state->mutex);
                state->waiting_at_hold = true;
                state->changed.notify_all();
                state->changed.wait(held, [&] { return !state->held; });
                state->waiting_at_hold = false;
                if (state->die) break;
                state->served.push_back(kind_name(request));
            }
            if (std::holds_alternative<request::Shutdown>(request)) {
                context.diagnostics.worker_stopped(context.kind);
                break;
            }
            std::visit(
                [&](auto& r) {
                    using R = std::decay_t<decltype(r)>;
                    if constexpr (std::is_same_v<R, request::Compile>) {
                        const auto& compile = *r.request;
                        if (context.generation->load() != compile.generation || raised(compile.cancel)) {
                            r.reply.send(std::unexpected(MltSessionError::cancelled()));
                            return;
                        }
                        SessionResult<MltGraphStatus> status =
                            state->script.compile
                                ? state->script.compile(compile)
                                : SessionResult<MltGraphStatus>(MltGraphStatus{compile.sequence.id, utils::Uuid::v4(),
                                                                               compile.revision, compile.revision, 0, 0,
                                                                               compile.options, false});
                        if (status) last_status = *status;
                        r.reply.send(std::move(status));
                    } else if constexpr (std::is_same_v<R, request::Status>) {
                        r.reply.send(last_status);
                    } else if constexpr (std::is_same_v<R, request::RenderFrame>) {
                        if (r.trace) r.trace->worker_received();
                        if (state->script.render) {
                            r.reply.send(state->script.render(r));
                        } else if (const auto* present = std::get_if<preview::GpuPresentTarget>(&r.target)) {
                            r.reply.send(preview::RenderedFrame(
                                preview::GpuResidentFrame{r.frame, present->width, present->height}));
                        } else {
                            const auto& size = std::get<CpuTarget>(r.target).size;
                            r.reply.send(preview::RenderedFrame(
                                small_frame(r.frame, size ? size->width : 2, size ? size->height : 2)));
                        }
                    } else if constexpr (std::is_same_v<R, request::RenderAtSeconds>) {
                        const auto index = static_cast<std::uint32_t>(r.request.seconds * 25.0);
                        if (r.request.present) {
                            r.reply.send(FrameAtSeconds{index, preview::RenderedFrame(preview::GpuResidentFrame{
                                                                   index, r.request.present->width,
                                                                   r.request.present->height})});
                        } else {
                            const auto size = r.request.size.value_or(FrameSize{2, 2});
                            r.reply.send(
                                FrameAtSeconds{index, preview::RenderedFrame(small_frame(index, size.width, size.height))});
                        }
                    } else if constexpr (std::is_same_v<R, request::CutSpatialSources>) {
                        r.reply.send(state->script.cut ? state->script.cut(r) : SessionResult<SpatialCut>(SpatialCut{}));
                    } else if constexpr (std::is_same_v<R, request::AudioStatus>) {
                        r.reply.send(std::optional<MltAudioStatus>(MltAudioStatus{}));
                    } else if constexpr (std::is_same_v<R, request::PrepareAudio> ||
                                         std::is_same_v<R, request::PauseAudio> ||
                                         std::is_same_v<R, request::ResumeAudio> ||
                                         std::is_same_v<R, request::StopAudio>) {
                        r.reply.send(true);
                    } else if constexpr (std::is_same_v<R, request::PrimeFrame> ||
                                         std::is_same_v<R, request::WarmFrame> ||
                                         std::is_same_v<R, request::StageAudioReplacement> ||
                                         std::is_same_v<R, request::ActivateAudioReplacement> ||
                                         std::is_same_v<R, request::FinishAudioReplacement>) {
                        r.reply.send(SessionResult<void>());
                    } else if constexpr (std::is_same_v<R, request::Invalidate>) {
                        std::lock_guard held(state->mutex);
                        state->invalidated.push_back(r.sequence_id);
                    } else if constexpr (std::is_same_v<R, request::InvalidateAll>) {
                        {
                            std::lock_guard held(state->mutex);
                            state->generations.push_back(context.generation->load());
                        }
                        last_status.reset();
                        r.reply.send(Acknowledged{});
                    } else if constexpr (std::is_same_v<R, request::AudioOutputEvent>) {
                        r.change.acknowledge();
                    }
                },
                request);
        }
        std::lock_guard held(state->mutex);
        state->ended = true;
        state->changed.notify_all();
    };
}

void ScriptedWorker::hold() {
    std::lock_guard held(state_->mutex);
    state_->held = true;
}

void ScriptedWorker::release() {
    std::lock_guard held(state_->mutex);
    state_->held = false;
    state_->changed.notify_all();
}

void ScriptedWorker::wait_until_held() const {
    std::unique_lock held(state_->mutex);
    state_->changed.wait(held, [&] { return state_->waiting_at_hold && state_->held; });
}

void ScriptedWorker::die_at_next_request() {
    std::lock_guard held(state_->mutex);
    state_->die = true;
    state_->changed.notify_all();
}

void ScriptedWorker::wait_until_ended() const {
    std::unique_lock held(state_->mutex);
    state_->changed.wait(held, [&] { return state_->ended; });
}

std::vector<std::string> ScriptedWorker::served() const {
    std::lock_guard held(state_->mutex);
    return state_->served;
}

std::vector<std::uint64_t> ScriptedWorker::generations_at_invalidate_all() const {
    std::lock_guard held(state_->mutex);
    return state_->generations;
}

std::vector<utils::Uuid> ScriptedWorker::invalidated() const {
    std::lock_guard held(state_->mutex);
    return state_->invalidated;
}

std::string ScriptedWorker::thread_name() const {
    std::lock_guard held(state_->mutex);
    return state_->thread_name;
}

}  // namespace tavik::test
