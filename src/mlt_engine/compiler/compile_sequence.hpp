#pragma once
// A sequence compiled all the way to a live render graph.

#include <span>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/compile_options.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::mlt_engine::compiler {

// build_timeline_spec, then the graph build; a graph failure is the Mlt kind.
CompileResult<mlt::timeline::CompiledTimeline> compile_sequence(const mlt::MltRuntime& runtime,
                                                                const types::Sequence& sequence,
                                                                std::span<const types::MediaItem> media_items,
                                                                const MltCompileOptions& options);

}  // namespace tavik::mlt_engine::compiler
