#pragma once
// Where the application composites when there is no GPU. Without a DRM
// render node the module's GL path would run on Mesa's software
// rasteriser: some hundred times slower than its CPU path, and its kernel
// compiles there race the web view's own GL inside the same driver. The
// application then composites and applies effects on the CPU, unless the
// environment already chose (TAVIK_COMPOSITE_GPU, TAVIK_EFFECT_GPU).

#include <filesystem>

namespace tavik::mlt_engine {

// Whether `dri` (normally /dev/dri) holds a render node (renderD…).
bool has_render_node(const std::filesystem::path& dri);

// Called once at start-up, before the MLT runtime opens the module.
void prefer_cpu_without_gpu(const std::filesystem::path& dri = "/dev/dri");

}  // namespace tavik::mlt_engine
