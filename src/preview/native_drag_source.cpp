#include "preview/native_drag_source.hpp"

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {
constexpr std::string_view kDragSourceLogTarget = "tavik_app_lib::preview::native_drag_source";
constexpr std::string_view kMainWindow = "main";
}  // namespace

void MonitorDragSource::ended_at(double x, double y) const {
    const MonitorDropPayload payload = drop_payload(monitor_, start_, {x, y});
    auto value = json::to_value(payload);
    std::string error;
    if (!value) {
        error = value.error().to_string();
    } else if (!app_->emit_to(kMainWindow, kMonitorDropEvent, *value)) {
        error = "no window labelled main";
    }
    if (!error.empty()) {
        log::error(kDragSourceLogTarget, "native_drag: failed to emit " + std::string(kMonitorDropEvent) + " to " +
                                   std::string(kMainWindow) + ": " + error);
    }
}

}  // namespace tavik::preview
