// A picture file run through a chain of filters in one MLT graph, so an
// effect and its reference see the same decoded frames.
#pragma once

#include "mlt-module/support/mlt_env.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::module::test {

using PropertyList = std::vector<std::pair<std::string, std::string>>;

struct FilterSpec {
    std::string service;
    PropertyList properties;
    std::optional<std::string> argument;  // the service's constructor argument
};

// Frame `position` of `path` through the filters in order; empty when a
// service is missing or MLT reports an error (the error lands in `error`
// when given).
RgbaImage filtered_image(mlt_profile profile, const std::string& path, const std::vector<FilterSpec>& chain,
                         int* error = nullptr, int position = 0);

} // namespace tavik::module::test
