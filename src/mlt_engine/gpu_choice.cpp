#include "mlt_engine/gpu_choice.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace tavik::mlt_engine {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().native().starts_with("renderD")) return true;
    }
    return false;
}

void prefer_cpu_without_gpu(const std::filesystem::path& dri) {
    if (has_render_node(dri)) return;
    // Without overwriting: a choice made in the environment stands.
    ::setenv("TAVIK_COMPOSITE_GPU", "0", 0);
    ::setenv("TAVIK_EFFECT_GPU", "0", 0);
}

}  // namespace tavik::mlt_engine
