#include "tavik-mlt/src/audio_output/platform/pulse.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <optional>
#include <string>

#include "utils/log.hpp"

namespace tavik::mlt::platform {

namespace {

constexpr std::string_view kPlatformTarget = "tavik_mlt::audio_output::platform::pulse";

}  // namespace

// Everything below runs with the main loop locked, except the callbacks,
// which the main loop's own thread calls while holding that lock.
struct PulseDeviceObserver::Connection {
    DeviceChangedNotice notice;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool subscribed = false;
    bool was_ready = false;

    explicit Connection(DeviceChangedNotice changed) : notice(std::move(changed)) {
        loop = pa_threaded_mainloop_new();
        if (loop != nullptr && pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
    }

    ~Connection() {
        if (loop == nullptr) return;
        pa_threaded_mainloop_lock(loop);
        drop_context();
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    bool ready() const {
        return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY;
    }
    bool listening() const { return ready() && subscribed; }

    void drop_context() {
        if (context == nullptr) return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        subscribed = false;
        was_ready = false;
    }

    static void on_state(pa_context* context, void* raw) {
        auto* self = static_cast<Connection*>(raw);
        const auto state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) self->was_ready = true;
        // A server that goes away must be noticed: the next check finds no
        // device and the coordinator starts polling.
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->was_ready) {
            self->was_ready = false;
            self->notice();
        }
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void on_event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* raw) {
        static_cast<Connection*>(raw)->notice();
    }

    static void on_success(pa_context*, int success, void* raw) {
        auto* result = static_cast<std::pair<Connection*, bool>*>(raw);
        result->second = success != 0;
        pa_threaded_mainloop_signal(result->first->loop, 0);
    }

    void wait_for(pa_operation* operation) {
        if (operation == nullptr) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(operation);
    }

    // Connects and subscribes to server and sink changes; no server is not
    // an error, only "not listening".
    void connect() {
        drop_context();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "tavik");
        if (context == nullptr) return;
        pa_context_set_state_callback(context, &on_state, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            drop_context();
            return;
        }
        for (;;) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) break;
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                log::debug(kPlatformTarget, "sound server connection failed",
                           {{"error", pa_strerror(pa_context_errno(context))}});
                drop_context();
                return;
            }
            pa_threaded_mainloop_wait(loop);
        }
        pa_context_set_subscribe_callback(context, &on_event, this);
        std::pair<Connection*, bool> result{this, false};
        wait_for(pa_context_subscribe(
            context,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK),
            &on_success, &result));
        subscribed = result.second;
        if (!subscribed) log::debug(kPlatformTarget, "sound server subscription failed");
    }

    std::optional<std::string> default_sink() {
        struct Answer {
            Connection* self;
            std::optional<std::string> name;
        } answer{this, std::nullopt};
        wait_for(pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* raw) {
                auto* out = static_cast<Answer*>(raw);
                if (info != nullptr && info->default_sink_name != nullptr &&
                    info->default_sink_name[0] != '\0') {
                    out->name = info->default_sink_name;
                }
                pa_threaded_mainloop_signal(out->self->loop, 0);
            },
            &answer));
        return answer.name;
    }

    bool sink_exists(const std::string& name) {
        struct Answer {
            Connection* self;
            bool found;
        } answer{this, false};
        wait_for(pa_context_get_sink_info_by_name(
            context, name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* raw) {
                auto* out = static_cast<Answer*>(raw);
                if (eol == 0 && info != nullptr) out->found = true;
                pa_threaded_mainloop_signal(out->self->loop, 0);
            },
            &answer));
        return answer.found;
    }
};

PulseDeviceObserver::PulseDeviceObserver(DeviceChangedNotice notice)
    : connection_(std::make_unique<Connection>(std::move(notice))) {
    if (connection_->loop == nullptr) return;
    pa_threaded_mainloop_lock(connection_->loop);
    connection_->connect();
    pa_threaded_mainloop_unlock(connection_->loop);
}

PulseDeviceObserver::~PulseDeviceObserver() = default;

OutputDeviceSnapshot PulseDeviceObserver::snapshot() {
    auto& connection = *connection_;
    if (connection.loop == nullptr) return {std::nullopt, false};
    pa_threaded_mainloop_lock(connection.loop);
    if (!connection.listening()) connection.connect();
    OutputDeviceSnapshot snapshot{std::nullopt, false};
    if (connection.ready()) {
        if (auto sink = connection.default_sink(); sink && connection.sink_exists(*sink)) {
            snapshot.device = std::move(sink);
        }
        snapshot.listening = connection.listening();
    }
    pa_threaded_mainloop_unlock(connection.loop);
    return snapshot;
}

}  // namespace tavik::mlt::platform
