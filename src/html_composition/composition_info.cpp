#include "html_composition/composition_info.hpp"

namespace tavik::html_composition {

bool restore_composition_info(types::MediaItem&) { return false; }

}  // namespace tavik::html_composition
