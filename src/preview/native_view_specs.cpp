// The codecs of "preview/native_view_specs.hpp", compiled once for the whole program.

#include "preview/native_view_specs.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::preview::DragChromeSpec);
