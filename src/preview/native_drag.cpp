#include "preview/native_drag.hpp"

#include <memory>

#include "platform/app_handle.hpp"
#include "preview/native_drag_source.hpp"
#include "utils/base64.hpp"

namespace tavik::preview {

std::expected<std::vector<std::uint8_t>, DragError> decode_ghost(std::string_view ghost) {
    constexpr std::string_view png = "data:image/png;base64,";
    constexpr std::string_view jpeg = "data:image/jpeg;base64,";
    if (ghost.starts_with(png)) {
        ghost.remove_prefix(png.size());
    } else if (ghost.starts_with(jpeg)) {
        ghost.remove_prefix(jpeg.size());
    }
    auto bytes = utils::base64_decode_strict(ghost);
    if (!bytes) return std::unexpected(DragError::invalid_ghost(bytes.error()));
    return std::move(*bytes);
}

std::expected<void, DragError> begin_drag_session_on_main(platform::AppHandle& app, std::string_view label,
                                                          MonitorKind monitor, std::string_view ghost) {
    auto host = app.managed().get<MonitorDragHost>();
    if (!host) return std::unexpected(DragError::no_native_view());
    auto start = host->pointer_on_screen(label);
    if (!start) return std::unexpected(start.error());
    auto bytes = decode_ghost(ghost);
    if (!bytes) return std::unexpected(bytes.error());
    auto source = std::make_shared<const MonitorDragSource>(app, *start, monitor);
    return host->begin_drag(label, *bytes, [source](CursorScreen end) { source->ended_at(end.x, end.y); });
}

}  // namespace tavik::preview
