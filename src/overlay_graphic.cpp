#include "overlay_graphic.hpp"

#include "utils/hash.hpp"

namespace tavik::overlay_graphic {

std::string revision(std::string_view text) { return utils::sha256_hex(text); }

}  // namespace tavik::overlay_graphic
