#include "local_models/generation_request.hpp"

#include "utils/json/value.hpp"

// IPC arguments arrive as value trees; the codecs are compiled here once.
TAVIK_JSON_INSTANTIATE_FROM_VALUES(tavik::local_models::LocalVideoSourceRange);
TAVIK_JSON_INSTANTIATE_FROM_VALUES(tavik::local_models::LocalTaskCorrelation);
TAVIK_JSON_INSTANTIATE_FROM_VALUES(tavik::local_models::LocalLibrarySelection);
TAVIK_JSON_INSTANTIATE_FROM_VALUES(tavik::local_models::LocalVideoGenerationRequest);
