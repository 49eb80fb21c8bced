#include "local_models/package_schema.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::local_models::RecipeDefaults);
TAVIK_JSON_INSTANTIATE(tavik::local_models::LocalizedDescription);
TAVIK_JSON_INSTANTIATE(tavik::local_models::RecipeCapabilities);
TAVIK_JSON_INSTANTIATE(tavik::local_models::ModelPackage);
