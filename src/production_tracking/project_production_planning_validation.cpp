#include "production_tracking/project_production_planning_validation.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::PlaylistItemInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::PlaylistInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreatePlaylistRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::UpdatePlaylistRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::DeliveryPackageInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::production_tracking::CreateDeliveryPackageRequest);
