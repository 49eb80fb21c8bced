#pragma once
// What a monitor tear-off drag carries: the monitor dragged, where the drag
// ended on the screen (top-left origin) and whether it ended away from its
// start; and why a drag could not start.

#include <cstdint>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::preview {

enum class MonitorKind : std::uint8_t { Program, Source };
enum class DragResult : std::uint8_t { Dropped, Cancelled };

struct CursorScreen {
    double x = 0;
    double y = 0;
    friend bool operator==(const CursorScreen&, const CursorScreen&) = default;
};

struct MonitorDropPayload {
    MonitorKind monitor = MonitorKind::Program;
    CursorScreen cursor_screen;
    DragResult result = DragResult::Cancelled;
    friend bool operator==(const MonitorDropPayload&, const MonitorDropPayload&) = default;
};

// The event every started drag ends with, sent to the window "main".
inline constexpr std::string_view kMonitorDropEvent = "preview://monitor-drop";
// The one drag target: empty data that names the drag to drop targets.
inline constexpr std::string_view kTearOffTarget = "tavik.monitor.tear-off";
// A drag that ends within this distance of its start (in points) is cancelled.
inline constexpr double kCancelRadius = 20;

class DragError {
public:
    enum class Kind : std::uint8_t { UnsupportedPlatform, NoNativeView, SessionRefused, InvalidGhost, NotMainWebview };

    static DragError unsupported_platform() { return {Kind::UnsupportedPlatform, {}}; }
    static DragError no_native_view() { return {Kind::NoNativeView, {}}; }
    static DragError session_refused(std::string detail) { return {Kind::SessionRefused, std::move(detail)}; }
    static DragError invalid_ghost(std::string detail) { return {Kind::InvalidGhost, std::move(detail)}; }
    static DragError not_main_webview(std::string label) { return {Kind::NotMainWebview, std::move(label)}; }

    Kind kind() const { return kind_; }
    std::string to_string() const;
    friend bool operator==(const DragError&, const DragError&) = default;

private:
    DragError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

// The drop of a drag that began at `start` and ended at `end` (screen points,
// top-left origin).
MonitorDropPayload drop_payload(MonitorKind monitor, CursorScreen start, CursorScreen end);

}  // namespace tavik::preview

template <>
struct tavik::json::Codec<tavik::preview::MonitorKind> : tavik::json::Enum<tavik::preview::MonitorKind, "MonitorKind"> {
    using T = tavik::preview::MonitorKind;
    static constexpr auto variants = names<T>({{T::Program, "program"}, {T::Source, "source"}});
};

template <>
struct tavik::json::Codec<tavik::preview::DragResult> : tavik::json::Enum<tavik::preview::DragResult, "DragResult"> {
    using T = tavik::preview::DragResult;
    static constexpr auto variants = names<T>({{T::Dropped, "dropped"}, {T::Cancelled, "cancelled"}});
};

template <>
struct tavik::json::Codec<tavik::preview::CursorScreen>
    : tavik::json::Record<tavik::preview::CursorScreen, "CursorScreen"> {
    using T = tavik::preview::CursorScreen;
    static constexpr auto fields = std::tuple{field<"x">(&T::x), field<"y">(&T::y)};
};

template <>
struct tavik::json::Codec<tavik::preview::MonitorDropPayload>
    : tavik::json::Record<tavik::preview::MonitorDropPayload, "MonitorDropPayload"> {
    using T = tavik::preview::MonitorDropPayload;
    static constexpr auto fields = std::tuple{
        field<"monitor">(&T::monitor),
        field<"cursorScreen">(&T::cursor_screen),
        field<"result">(&T::result),
    };
};

// Compiled once, in native_drag_types.cpp.
TAVIK_JSON_EXTERN(tavik::preview::CursorScreen);
TAVIK_JSON_EXTERN(tavik::preview::MonitorDropPayload);
