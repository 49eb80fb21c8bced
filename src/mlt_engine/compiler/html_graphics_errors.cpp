// How a failed graphic frame or bake becomes a compile error.

#include "mlt_engine/compiler/html_graphics.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

namespace frames = html_composition_frames;

MltCompileError frame_failure(std::string_view graphic, const frames::RetryFailure& failure, double seconds) {
    if (failure.cancelled) return compile_error_kind::GraphicsBakeCancelled{};
    if (!failure.error || failure.error->is<frames::frame_render_error::EngineNotRunning>()) {
        return compile_error_kind::GraphicsEngineUnavailable{std::string(graphic)};
    }
    return compile_error_kind::GraphicsFrame{std::string(graphic), seconds, failure.attempts, failure.error->message()};
}

MltCompileError bake_error(const types::MediaItem& graphic, std::string_view cause) {
    return compile_error_kind::GraphicsBake{graphic.file_name, std::string(cause)};
}

MltCompileError bake_error(const types::MediaItem& graphic, const TavikError& cause) {
    return bake_error(graphic, cause_text(cause));
}

std::string cause_text(const TavikError& error) {
    if (const auto* io = error.as<error_kind::Io>()) return io->text;
    if (const auto* full = error.as<error_kind::DiskFull>()) return full->detail;
    return error.to_string();
}

}  // namespace tavik::mlt_engine::compiler::html_graphics
