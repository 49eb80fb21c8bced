// Chrome traces of the engine's browser, on request of the host's
// diagnostics.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tavik-html-engine/browser.hpp"
#include "tavik-html-engine/diagnostics.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-html-engine/write_file.hpp"

namespace tavik::html_engine {

void Browser::begin_trace(const std::string& categories) {
    {
        std::lock_guard lock(trace_mutex_);
        trace_events_ = Json::array();
        trace_path_.clear();
    }
    client_->send("Tracing.start", {{"categories", categories}, {"transferMode", "ReportEvents"}}, "",
                  [](const Json& answer) {
                      std::fprintf(stderr, "[html_engine] chrome trace begin -> %d \n",
                                   answer.contains("error") ? 0 : 1);
                  });
}

void Browser::end_trace(const std::string& path) {
    {
        std::lock_guard lock(trace_mutex_);
        trace_path_ = path;
    }
    client_->send("Tracing.end", Json::object(), "", [path](const Json& answer) {
        std::fprintf(stderr, "[html_engine] chrome trace end -> %d %s\n", answer.contains("error") ? 0 : 1,
                     path.c_str());
    });
}

void Browser::on_trace_event(const std::string& method, const Json& params) {
    if (method == "Tracing.dataCollected") {
        std::lock_guard lock(trace_mutex_);
        for (const Json& event : params.value("value", Json::array())) trace_events_.push_back(event);
        return;
    }
    if (method == "Tracing.tracingComplete") {
        std::string path;
        Json events;
        {
            std::lock_guard lock(trace_mutex_);
            path = std::move(trace_path_);
            events = std::exchange(trace_events_, Json::array());
        }
        if (path.empty()) return;
        const Json trace = {{"traceEvents", std::move(events)}};
        if (write_file_atomically(path, trace.dump(-1, ' ', false, Json::error_handler_t::replace))) {
            std::fprintf(stderr, "[html_engine] chrome trace written %s\n", path.c_str());
        }
    }
}

bool record_trace(std::string_view categories, std::string_view path, double seconds) {
    auto browser = current_browser();
    if (!browser || !is_initialized() || !browser->client().connected()) return false;
    browser->begin_trace(std::string(categories));
    const bool valid = std::isfinite(seconds) && seconds >= 0 && seconds < 1e9;
    std::weak_ptr<Browser> weak = browser;
    std::thread([weak, path = std::string(path), seconds, valid] {
        if (!valid) return;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        if (auto running = weak.lock(); running && is_initialized()) running->end_trace(path);
    }).detach();
    return true;
}

}  // namespace tavik::html_engine
