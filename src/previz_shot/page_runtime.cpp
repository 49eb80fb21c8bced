#include "previz_shot/page_runtime.hpp"

namespace tavik::previz_shot {

// Defined by the build's embedding of the bundled runtime.
std::string_view previz_runtime_text();

std::string_view page_runtime() { return previz_runtime_text(); }

}  // namespace tavik::previz_shot
