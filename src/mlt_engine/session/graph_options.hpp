#pragma once
// The compile options a request names its graph by. A request may also
// accept a graph of any options (the worker then skips the options check):
// that is a flag of its own here, since the options' first field is a bool
// and cannot carry a third value.

#include "effect_filters/compile_options.hpp"

namespace tavik::mlt_engine::session {

using compiler::MltCompileOptions;

struct GraphOptions {
    GraphOptions() = default;
    GraphOptions(const MltCompileOptions& options) : options(options) {}  // NOLINT: implicit by design

    static GraphOptions any() {
        GraphOptions any_options;
        any_options.any_options = true;
        return any_options;
    }

    MltCompileOptions options;
    bool any_options = false;

    // The effects field routes frame-session requests to their lanes.
    bool effects() const { return options.effects; }
};

// Whether a graph compiled with `compiled` may answer a request naming `requested`.
inline bool options_accept(const MltCompileOptions& compiled, const GraphOptions& requested) {
    return requested.any_options || compiled == requested.options;
}

}  // namespace tavik::mlt_engine::session
