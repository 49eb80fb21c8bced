#pragma once
// Watches one running export consumer for the fatal error its encoding
// thread reports. MLT's avformat consumer that cannot open its file or
// write its header fires "consumer-fatal-error" and ends its thread, but
// still answers that it is running; the watch notices the event and keeps
// the last error line the consumer logged, so that the export ends at once
// with that text instead of waiting for its time-out.
//
// The log lines are taken through one process-wide MLT log callback,
// installed by the first watch; it prints what MLT's own callback would
// print (to stderr, at MLT's log level) and keeps error lines only for
// consumers being watched. Without the event or log functions in the
// library the watch sees nothing and the export behaves as before.

#include <memory>
#include <optional>
#include <string>

#include "tavik-mlt/api.hpp"

namespace tavik::mlt::timeline {

class ConsumerWatch {
public:
    ConsumerWatch(const MltApi& api, MltConsumer consumer);
    ConsumerWatch(const ConsumerWatch&) = delete;
    ConsumerWatch& operator=(const ConsumerWatch&) = delete;
    ~ConsumerWatch();

    // Whether the consumer reported a fatal error; any thread.
    bool failed() const;
    // The last error line the consumer logged, without its line break.
    std::optional<std::string> message() const;

    struct Record;

private:
    MltConsumer consumer_;
    std::shared_ptr<Record> record_;
};

}  // namespace tavik::mlt::timeline
