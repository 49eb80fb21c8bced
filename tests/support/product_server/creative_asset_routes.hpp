#pragma once
// The stand-in's creative asset, creative space and prompt node routes,
// added per test (tests that need none keep the stand-in as it was):
//
//   GET    /v0/creative-assets                 {"items": [], "query": raw query}
//   POST   /v0/creative-assets                 {"created": body}
//   GET    /v0/creative-assets/{id}            {"asset_id": id, "space": {"kind": "personal"}}
//   PATCH  /v0/creative-assets/{id}            {"asset_id": id, "patch": body}
//   DELETE /v0/creative-assets/{id}            204, empty
//   POST   /v0/creative-assets/{id}/restore, /grants   {"asset_id": id, "body": body}
//   POST   /v0/creative-assets/{id}/media      {"asset_id": id, "file": the part's file name}
//   POST   /v0/creative-assets/{id}/copies     {"asset_id": "copy-" + id, "space": body's destination}
//   GET    /v0/creative-assets/generations     {"items": [], "asset_id": query asset_id}
//   GET    /v0/creative-assets/generations/{task}         {"task_id": task}
//   POST   /v0/creative-assets/generations/{task}/retry   204, empty
//   every /v0/creative-assets/spaces/… route   the `project_id`, `shot_id` and `task_id`
//                                              of the query or body echoed back (a task
//                                              id of the path too)
//   GET    /v0/creative-assets/spaces/shot-results/{result}/media   PNG bytes "result " + id
//   POST   /v0/creative-assets/spaces/shot-results/upload  the form's text fields echoed,
//                                              "file" naming the part's file name
//   GET    /v0/collab/projects/{p}/prompt-nodes           [{"id": "n1", "project": p}]
//   PATCH  /v0/collab/projects/{p}/prompt-nodes/{n}       {"id": n, "patch": body}
//   DELETE /v0/collab/projects/{p}/prompt-nodes/{n}       {"deleted": n}
//
// Each answers 401 without a known bearer. Tests script other answers
// (another project or shot echoed, 4xx, 5xx, a sign-out while answering)
// with the stand-in's script and add_route.

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

void add_creative_asset_routes(ProductServerStandIn& server);

}  // namespace tavik::test
