// Constructors of services whose processing is not in the module yet: each
// joins the graph and leaves frames as they are, so graphs that name them
// still build and run. A unit that brings the real service removes its line.
#include "filter_frame.hpp"
#include "service_inits.hpp"

#include <cstdlib>
#include <cstring>

extern "C" {

void* tavik_de_noise_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return tavik::module::new_passthrough_filter();
}

// There is no GPU device context on this platform yet: nothing to park.
int tavik_metal_effect_context_register(void) { return 1; }

} // extern "C"
