// A picture file run through a chain of filters in one MLT graph, so an
// effect and its reference see the same decoded frames.
#pragma once

#include "mlt-module/support/mlt_env.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavik::module::test {

struct FilterSpec {
    std::string service;
    std::vector<std::pair<std::string, std::string>> properties;
};

// Frame 0 of `path` through the filters in order; empty when a service is
// missing or MLT reports an error (the error lands in `error` when given).
RgbaImage filtered_image(mlt_profile profile, const std::string& path, const std::vector<FilterSpec>& chain,
                         int* error = nullptr);

} // namespace tavik::module::test
