// The end-to-end report shows each posted body: JSON as JSON, anything else
// as its text, and the report stays one line of JSON either way.

#include "e2e/posted_bodies.hpp"

#include <gtest/gtest.h>

namespace tavik::test {
namespace {

HttpRequest posted(std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.path = "/v0/agent/chat/tool_result";
    request.body = std::move(body);
    return request;
}

TEST(PostedBodies, JsonIsReadAndOtherTextKeptAsItCame) {
    const nlohmann::json bodies =
        posted_bodies({posted(R"({"result":"ok","isError":false})"), posted("not json"), posted(""), posted("{\"a\":")});
    const nlohmann::json expected = {{{"result", "ok"}, {"isError", false}}, "not json", "", "{\"a\":"};
    EXPECT_EQ(bodies, expected);
    const nlohmann::json reread = nlohmann::json::parse(bodies.dump(), nullptr, false);
    EXPECT_EQ(reread, expected) << bodies.dump();
}

}  // namespace
}  // namespace tavik::test
