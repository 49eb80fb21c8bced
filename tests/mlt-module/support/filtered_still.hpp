// One still picture through one filter service, for comparing the module's
// effects with peer services in the same MLT graph.
#pragma once

#include "mlt-module/support/mlt_env.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavik::module::test {

using PropertyList = std::vector<std::pair<std::string, std::string>>;

// Frame `position` of `path` (read by avformat) through `service` with
// `properties` set; an empty image when the service or the picture fails.
RgbaImage filtered_still(mlt_profile profile, const std::string& path, const char* service,
                         const PropertyList& properties, const char* argument = nullptr, int position = 0);

} // namespace tavik::module::test
