#include "preview/monitors/program/playback_graph.hpp"

#include <algorithm>
#include <string>

#include "preview/monitors/program/mlt_path/compile.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::metal_preview::program {

namespace {

std::uint32_t even_down(std::uint32_t side) { return side > 1 ? side & ~1U : side; }

}  // namespace

PlaybackOutputSize playback_preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t divisor) {
    std::uint32_t w = std::max<std::uint32_t>(width, 1);
    std::uint32_t h = std::max<std::uint32_t>(height, 1);
    if (divisor > 1) {
        w = std::max<std::uint32_t>(even_down(w / divisor), 2);
        h = std::max<std::uint32_t>(even_down(h / divisor), 2);
    }
    return {even_down(w), even_down(h)};
}

Result<std::uint64_t> ensure_program_graph(const GraphCompile& compile) {
    for (int attempt = 0; attempt < kGraphCompileAttempts; ++attempt) {
        auto compiled = compile();
        if (!compiled) return std::unexpected(compiled.error());
        if (const auto* revision = std::get_if<std::uint64_t>(&*compiled)) return *revision;
    }
    return std::unexpected(error_kind::PlaybackError{"MLT graph inputs kept changing during compile"});
}

namespace {

// One attempt: the proxy mode as the project holds it now, then the compile.
runtime::Task<Result<GraphCompileOutcome>> compile_program_lane(platform::AppHandle* app, std::string sequence_id,
                                                                bool effects) {
    const auto state = mlt_frame::foreground_state(*app);
    if (!state) co_return std::unexpected(error_kind::PlaybackError{"no project window is open"});
    bool proxy_mode = false;
    {
        auto mode = co_await state->playback.proxy_mode.lock();
        proxy_mode = *mode;
    }
    mlt_path::CompileGraphInputs inputs;
    inputs.app = app;
    inputs.sequence_id = std::move(sequence_id);
    inputs.lane = mlt_path::ScrubGraphLane::Program;
    inputs.use_proxies = proxy_mode;
    inputs.proxy_mode = proxy_mode;
    inputs.preview_effects = effects;
    auto ticket = co_await mlt_path::compile_graph(std::move(inputs));
    if (!ticket) co_return std::unexpected(std::move(ticket.error()));
    if (!*ticket) co_return GraphCompileOutcome{GraphInputsChanged{}};
    co_return GraphCompileOutcome{(*ticket)->graph_stamp};
}

}  // namespace

Result<std::uint64_t> ensure_program_graph(platform::AppHandle& app, std::string_view sequence_id, bool effects) {
    const std::string id(sequence_id);
    return ensure_program_graph([&app, &id, effects]() -> Result<GraphCompileOutcome> {
        return runtime::block_on(compile_program_lane(&app, id, effects));
    });
}

}  // namespace tavik::commands::metal_preview::program
