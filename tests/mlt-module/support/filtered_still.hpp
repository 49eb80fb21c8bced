// One still picture through one filter service, for comparing the module's
// effects with peer services in the same MLT graph.
#pragma once

#include "mlt-module/support/filter_chain.hpp"

#include <string>

namespace tavik::module::test {

// Frame `position` of `path` (read by avformat) through `service` with
// `properties` set; an empty image when the service or the picture fails.
inline RgbaImage filtered_still(mlt_profile profile, const std::string& path, const char* service,
                                const PropertyList& properties, const char* argument = nullptr, int position = 0) {
    FilterSpec spec{service, properties, std::nullopt};
    if (argument != nullptr) spec.argument = argument;
    return filtered_image(profile, path, {spec}, nullptr, position);
}

} // namespace tavik::module::test
