// Registration steps of back ends this platform does not have yet.
#include "service_inits.hpp"

extern "C" {

// There is no GPU device context on this platform yet: nothing to park.
int tavik_metal_effect_context_register(void) { return 1; }

} // extern "C"
