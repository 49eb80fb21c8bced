#pragma once
// The generation configuration: which installed package, recipe and saved
// configuration apply to one local generation, and what that recipe can do,
// as one camelCase JSON object for the generation page (keys in byte
// order, as every value tree writes them).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "local_models/catalog.hpp"
#include "local_models/generation_request.hpp"
#include "local_models/package_store.hpp"

namespace tavik::local_models::package_configuration {

StoreResult<nlohmann::json> configuration(const PackageStore& store, LocalVideoOperation operation,
                                          const std::optional<std::string>& model_id,
                                          const std::optional<LocalLibrarySelection>& selection);

}  // namespace tavik::local_models::package_configuration
