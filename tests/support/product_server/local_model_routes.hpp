#pragma once
// The local model catalogue for the page's end-to-end case
// (tests/e2e/ai_studio_e2e.py), none of it behind a bearer, as on the
// server:
//
//   GET /v0/local-models/packages/sample-model/1.0.0.json   the sample manifest
//   PUT /e2e/local-models/catalog    the body becomes the catalogue (the test
//                                    lists the manifest with its own digest)
//   GET /v0/local-models/catalog     that catalogue; 404 until one is put

#include <string_view>

namespace tavik::test {

class ProductServerStandIn;

inline constexpr std::string_view kSampleLocalPackagePath = "/v0/local-models/packages/sample-model/1.0.0.json";

void add_local_model_catalog(ProductServerStandIn& server);

}  // namespace tavik::test
