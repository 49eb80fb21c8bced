#pragma once
// The partner render farm (Zerv-Q) as the pipeline commands meet it, added
// to a stand-in on demand; it speaks on the stand-in's 127.0.0.1 address,
// which the pipeline's gate admits as a loopback origin:
//
//   GET  /api/farm/tasks                 {"tasks": the list set with set_tasks}
//   POST /api/farm/jobs                  a JSON job sent with "X-PC-Monitor:
//                                        dashboard" and "Content-Type:
//                                        application/json": {"job_id": a new
//                                        UUID, "status": "queued", "job": the
//                                        body}; 400 without the header, the
//                                        type or a JSON body
//   POST or PUT /api/farm/references     a raw PNG, JPEG or WebP body:
//                                        {"reference_id", "bytes", "content_type"};
//                                        415 for another Content-Type, 400 for
//                                        an empty body
//   GET  /api/farm/results/{job}/{index} the bytes put with put_result, else 404
//
// Nothing here checks a bearer: the farm is reached on a private network
// with whatever the page's transport description carries.

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInZervqFarm {
public:
    // Serves the routes above on `server` for as long as `server` lives.
    static std::shared_ptr<StandInZervqFarm> install(ProductServerStandIn& server);

    void set_tasks(nlohmann::json tasks);
    // GET /api/farm/results/{job}/{index} answers `bytes` as `content_type`.
    void put_result(const std::string& job_id, std::size_t index, std::string bytes,
                    std::string content_type = "image/png");
    // Jobs POST /api/farm/jobs accepted so far.
    std::size_t jobs_accepted() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
