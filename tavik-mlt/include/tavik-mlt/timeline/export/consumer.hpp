#pragma once
// Export through MLT's avformat consumer: consumer properties from the
// export options, and the watch loop that runs a configured consumer to its
// end with progress, time-out and cancellation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavik-mlt/api.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/export/options.hpp"

namespace tavik::mlt::timeline {

class CompiledTimeline;

// Where consumer properties go: an owned consumer, or one output of the
// multi consumer.
class ConsumerSink {
public:
    virtual ~ConsumerSink() = default;
    virtual std::expected<void, MltError> set(std::string_view name, std::string_view text) = 0;
    virtual std::expected<void, MltError> set_int(std::string_view name, std::int32_t value) = 0;
};

// A consumer the export created; stopped and closed when released.
class OwnedConsumer final : public ConsumerSink {
public:
    OwnedConsumer(const MltApi& api, MltConsumer consumer) : api_(&api), consumer_(consumer) {}
    OwnedConsumer(const OwnedConsumer&) = delete;
    OwnedConsumer& operator=(const OwnedConsumer&) = delete;
    ~OwnedConsumer() override { release(); }

    std::expected<void, MltError> set(std::string_view name, std::string_view text) override;
    std::expected<void, MltError> set_int(std::string_view name, std::int32_t value) override;

    MltConsumer handle() const { return consumer_; }
    bool started = false;
    // Stops and closes now; later releases do nothing.
    void release();

private:
    const MltApi* api_;
    MltConsumer consumer_;
};

using ExportProgress = std::function<void(float)>;
using ExportCancel = std::shared_ptr<const std::atomic<bool>>;

std::expected<void, MltError> configure_consumer(const CompiledTimeline& timeline, ConsumerSink& sink,
                                                 const ExportOptions& options);
std::expected<void, MltError> set_optional_consumer_properties(ConsumerSink& sink,
                                                               const ExportOptions& options);
std::expected<void, MltError> configure_audio(ConsumerSink& sink, const ExportOptions& options);

// Seeks the producer to 0 at speed 1, connects and starts the consumer and
// watches it every 10 ms until it stops by itself (then stops it), the flag
// is set (ExportCancelled) or `timeout` passes (ExportTimeout; the consumer
// is left running for its owner to stop). A consumer that reports a fatal
// error ends the watch at once with InvalidExportOutput carrying its last
// logged error line.
std::expected<void, MltError> run_consumer_controlled(const MltApi& api, MltProducer producer,
                                                      OwnedConsumer& consumer,
                                                      std::chrono::nanoseconds timeout,
                                                      std::uint64_t total_frames,
                                                      const ExportCancel& cancel,
                                                      const ExportProgress& progress);
// The same with 10 seconds and no cancellation or progress.
std::expected<void, MltError> run_consumer(const MltApi& api, MltProducer producer,
                                           OwnedConsumer& consumer);

// The first file of an image sequence: every "%04d" of the file name
// replaced by the number with at least four digits.
std::filesystem::path sequence_frame_path(const std::filesystem::path& path,
                                          std::uint32_t start_number);

}  // namespace tavik::mlt::timeline
