#include "mlt_engine/compiler/compile_sequence.hpp"

#include "mlt_engine/compiler/timeline_entrypoints.hpp"

namespace tavik::mlt_engine::compiler {

CompileResult<mlt::timeline::CompiledTimeline> compile_sequence(const mlt::MltRuntime& runtime,
                                                                const types::Sequence& sequence,
                                                                std::span<const types::MediaItem> media_items,
                                                                const MltCompileOptions& options) {
    auto spec = build_timeline_spec(sequence, media_items, options);
    if (!spec) return std::unexpected(std::move(spec.error()));
    auto graph = mlt::timeline::CompiledTimeline::compile(runtime, *spec);
    if (!graph) return std::unexpected(MltCompileError::mlt(std::move(graph.error())));
    return std::move(*graph);
}

}  // namespace tavik::mlt_engine::compiler
