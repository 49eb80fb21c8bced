#include "tavik-mlt/src/timeline/export/consumer_watch.hpp"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace tavik::mlt::timeline {

struct ConsumerWatch::Record {
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::optional<std::string> message;  // guarded by mutex
};

namespace {

// MLT's level of error lines (MLT_LOG_ERROR); lower numbers are worse.
constexpr int kMltLogError = 16;
// MLT's default level (MLT_LOG_WARNING) when the library cannot tell.
constexpr int kMltLogWarning = 24;

struct Hook {
    std::mutex mutex;
    std::map<const void*, std::shared_ptr<ConsumerWatch::Record>> watched;  // guarded by mutex
    char* (*properties_get)(MltProperties, const char*) = nullptr;
    int (*get_level)() = nullptr;
    std::atomic<bool> at_line_start{true};  // as loose as MLT's own callback keeps it
};

Hook& hook() {
    static Hook* const instance = new Hook();  // lives as long as MLT may call into it
    return *instance;
}

std::shared_ptr<ConsumerWatch::Record> watched(const void* consumer) {
    Hook& h = hook();
    std::lock_guard lock(h.mutex);
    auto it = h.watched.find(consumer);
    return it == h.watched.end() ? nullptr : it->second;
}

void log_line(void* service, int level, const char* format, std::va_list args) {
    char text[1024];
    std::va_list copy;
    va_copy(copy, args);
    const int written = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (written < 0) return;
    Hook& h = hook();

    const int shown = h.get_level ? h.get_level() : kMltLogWarning;
    if (level <= shown) {
        if (h.at_line_start && service != nullptr && h.properties_get != nullptr) {
            auto* properties = static_cast<MltProperties>(service);
            const char* type = h.properties_get(properties, "mlt_type");
            const char* name = h.properties_get(properties, "mlt_service");
            if (type != nullptr && name != nullptr) std::fprintf(stderr, "[%s %s] ", type, name);
        }
        std::fputs(text, stderr);
        const std::string_view line(text);
        h.at_line_start = !line.empty() && line.back() == '\n';
    }

    if (level > kMltLogError || service == nullptr) return;
    auto record = watched(service);
    if (!record) return;
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (message.empty()) return;
    std::lock_guard lock(record->mutex);
    record->message = std::move(message);
}

void on_fatal_error(MltProperties owner, void*, MltEventData) {
    if (auto record = watched(owner)) record->failed.store(true, std::memory_order_release);
}

void install_log_hook(const MltApi& api) {
    static std::once_flag installed;
    std::call_once(installed, [&api] {
        Hook& h = hook();
        h.properties_get = api.mlt_properties_get;
        h.get_level = api.mlt_log_get_level;
        api.mlt_log_set_callback(&log_line);
    });
}

}  // namespace

ConsumerWatch::ConsumerWatch(const MltApi& api, MltConsumer consumer)
    : consumer_(consumer), record_(std::make_shared<Record>()) {
    {
        Hook& h = hook();
        std::lock_guard lock(h.mutex);
        h.watched[consumer_] = record_;
    }
    if (api.mlt_log_set_callback != nullptr) install_log_hook(api);
    // The listener stays with the consumer's properties and closes with
    // them; once this watch is gone it finds nothing to mark.
    if (api.mlt_events_listen != nullptr) {
        api.mlt_events_listen(api.mlt_consumer_properties(consumer_), consumer_, "consumer-fatal-error",
                              &on_fatal_error);
    }
}

ConsumerWatch::~ConsumerWatch() {
    Hook& h = hook();
    std::lock_guard lock(h.mutex);
    auto it = h.watched.find(consumer_);
    if (it != h.watched.end() && it->second == record_) h.watched.erase(it);
}

bool ConsumerWatch::failed() const { return record_->failed.load(std::memory_order_acquire); }

std::optional<std::string> ConsumerWatch::message() const {
    std::lock_guard lock(record_->mutex);
    return record_->message;
}

}  // namespace tavik::mlt::timeline
