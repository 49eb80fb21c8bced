#include "support/product_server/local_model_routes.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/local_models/package_fixture.hpp"
#include "support/product_server/stand_in.hpp"

namespace tavik::test {

namespace {

struct PutCatalog {
    std::mutex mutex;
    std::optional<std::string> body;
};

}  // namespace

void add_local_model_catalog(ProductServerStandIn& server) {
    auto catalog = std::make_shared<PutCatalog>();
    const std::string manifest = local_models::test::bytes(local_models::test::manifest());
    server.add_route("GET", std::string(kSampleLocalPackagePath), [manifest](const HttpRequest&) {
        return HttpReply{.body = manifest, .content_type = "application/json"};
    });
    server.add_route("PUT", "/e2e/local-models/catalog", [catalog](const HttpRequest& request) {
        std::lock_guard<std::mutex> lock(catalog->mutex);
        catalog->body = request.body;
        return HttpReply{.status = 204};
    });
    server.add_route("GET", "/v0/local-models/catalog", [catalog](const HttpRequest&) {
        std::lock_guard<std::mutex> lock(catalog->mutex);
        if (!catalog->body) return HttpReply{.status = 404, .body = "no catalogue"};
        return HttpReply{.body = *catalog->body, .content_type = "application/json"};
    });
}

}  // namespace tavik::test
