#pragma once
// The source of one tear-off drag: it knows the monitor and where the drag
// began, and when the toolkit reports the end it sends "preview://monitor-drop"
// to the main window.

#include <memory>

#include "preview/native_drag_types.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::preview {

class MonitorDragSource {
public:
    MonitorDragSource(platform::AppHandle& app, CursorScreen start, MonitorKind monitor)
        : app_(&app), start_(start), monitor_(monitor) {}

    // The drag ended at (x, y), screen points with a top-left origin.
    void ended_at(double x, double y) const;

private:
    platform::AppHandle* app_;  // lives for the whole process
    CursorScreen start_;
    MonitorKind monitor_;
};

}  // namespace tavik::preview
