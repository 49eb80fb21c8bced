#include "tavik-mlt/src/timeline/abi.hpp"

#include "utils/json/json_error.hpp"

namespace tavik::mlt::timeline {

std::string decimal_text(double value) { return json::display_float(value); }

}  // namespace tavik::mlt::timeline
