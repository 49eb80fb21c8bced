#pragma once
// A generation task that the stand-in finishes at once, for the page's
// end-to-end case (tests/e2e/ai_studio_e2e.py):
//
//   GET /v0/tasks/{id}/stream          an event stream: running at 0.5, then
//                                      completed with the result's address
//   GET /v0/tasks/{id}                 the completed task
//   GET /e2e/results/{id}.png          a 1 × 1 PNG, no bearer needed
//
// The task routes answer 401 without a known bearer, as the server does.

#include <string>
#include <string_view>

namespace tavik::test {

class ProductServerStandIn;

// The PNG the result route serves.
std::string_view finished_task_png();

void add_finished_generation_task(ProductServerStandIn& server, const std::string& task_id);

}  // namespace tavik::test
