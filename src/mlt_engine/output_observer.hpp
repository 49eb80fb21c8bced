#pragma once
// A render session's side of the audio output coordinator: a change is
// handed to the session's worker thread with a reply queue, and the
// coordinator waits until the worker has applied it to its playback, so a
// suspension has taken effect everywhere before the coordinator moves on.

#include <expected>
#include <functional>
#include <string>

#include "tavik-mlt/audio_output/channel.hpp"
#include "tavik-mlt/audio_output/output_coordinator.hpp"

namespace tavik::mlt_engine {

// The worker's acknowledgement that a change took effect.
struct OutputChangeApplied {};

// What the worker receives: the change, and where to acknowledge it.
struct OutputChangeRequest {
    mlt::OutputChange change;
    mlt::Channel<OutputChangeApplied>::Sender reply;

    // Tells the waiting coordinator the change has been applied.
    void acknowledge() const { reply.send(OutputChangeApplied{}); }
};

using OutputChangeSender = mlt::Channel<OutputChangeRequest>::Sender;

// Hands one change to the worker's queue; false when the worker is gone.
using OutputChangeForwarder = std::function<bool(OutputChangeRequest)>;

class WorkerOutputObserver final : public mlt::OutputObserver {
public:
    explicit WorkerOutputObserver(OutputChangeSender worker)
        : worker_([worker = std::move(worker)](OutputChangeRequest request) {
              return worker.send(std::move(request));
          }) {}
    // For a worker whose queue carries more than output changes.
    explicit WorkerOutputObserver(OutputChangeForwarder worker) : worker_(std::move(worker)) {}

    // Blocks until the worker acknowledges; "sending on a closed channel"
    // when the worker is gone, "receiving on a closed channel" when it ended
    // before acknowledging.
    std::expected<void, std::string> apply(const mlt::OutputChange& change) override;

private:
    OutputChangeForwarder worker_;
};

}  // namespace tavik::mlt_engine
