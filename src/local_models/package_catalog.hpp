#pragma once
// Whether this application could execute a package (its pinned runtime,
// platform and accelerator, each recipe's capabilities against its adapter,
// and every variant's graph against the recipe's inputs, artifacts and
// output), and whether a catalogue's package location is a path of the
// server's package route. Pure functions; the first failure decides.

#include <string_view>

#include "local_models/package_rules.hpp"
#include "local_models/package_schema.hpp"

namespace tavik::local_models {

// `package` has passed validate_package; the checks rely on its bounds.
Check validate_executable_package(const ModelPackage& package);
Check validate_package_path(std::string_view path);

}  // namespace tavik::local_models
