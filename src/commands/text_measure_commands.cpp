#include "commands/text_measure_commands.hpp"

#include <cstdlib>
#include <exception>
#include <memory>

#include "html_engine/titles.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"

namespace tavik::commands::text_measure {

std::optional<TextRasterMeasure> engine_measure(const tavik::preview::ActiveTextLayer& layer) {
    if (std::getenv("TAVIK_TITLES_CORETEXT") != nullptr) return std::nullopt;
    if (!html_engine::titles::installed()) return std::nullopt;
    auto request = html_engine::titles::text_request(layer);
    if (!request) return std::nullopt;
    auto raster = html_engine::titles::raster(*request);
    if (!raster) return std::nullopt;
    return TextRasterMeasure{raster->width, raster->height, raster->anchor_x, raster->anchor_y};
}

Result<TextRasterMeasure> measure_text_raster(MeasureTextRasterRequest request) {
    if (!(request.font_size > 0)) {
        return std::unexpected(TavikError::edit_rejected("Text raster measurement requires a positive font size"));
    }
    const tavik::preview::ActiveTextLayer layer = active_text_layer_from_request(std::move(request));
    if (auto measured = engine_measure(layer)) return *measured;
    auto bitmap = tavik::preview::rasterize_caption_bitmap(layer, 1.0f);
    if (!bitmap) return std::unexpected(TavikError::internal(bitmap.error().to_string()));
    return TextRasterMeasure{bitmap->width, bitmap->height, bitmap->anchor_x, bitmap->anchor_y};
}

namespace {

runtime::Task<ipc::Answer> measure_command(const ipc::IpcCall& call) {
    auto request = ipc::json_arg<MeasureTextRasterRequest>(call, "request");
    if (!request) co_return ipc::message_failure(request.error().message);
    // Drawing blocks: it runs on the blocking pool, never on a thread that
    // the other commands' tasks share.
    // Only references are captured: the work object stays trivially
    // destructible inside the awaited expression.
    auto measured = co_await runtime::spawn_blocking([&]() -> Result<TextRasterMeasure> {
        try {
            return measure_text_raster(std::move(*request));
        } catch (const std::exception& e) {
            return std::unexpected(TavikError::internal(e.what()));
        }
    });
    co_return ipc::to_answer(measured);
}

}  // namespace

Result<void> register_text_measure_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "measure_text_raster", &measure_command);
}

}  // namespace tavik::commands::text_measure
