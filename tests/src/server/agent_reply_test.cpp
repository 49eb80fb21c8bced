#include "server/agent_reply.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace tavik::server::agent {
namespace {

std::string shown(const std::expected<nlohmann::json, ServerError>& decoded) {
    return decoded ? "value:" + decoded->dump() : "error:" + decoded.error().to_string();
}

TEST(AgentReplyRule, DecodeOkAndDecodeCreatedTable) {
    struct Case {
        long status;
        std::string body;
        std::string ok;
        std::string created;
    };
    const std::vector<Case> cases = {
        {200, "{}", "value:{}", "value:{}"},
        {200, "", "error:network error: error decoding response body", "error:network error: error decoding response body"},
        {201, R"({"media_id":"m"})", R"(error:unexpected status 201: {"media_id":"m"})", R"(value:{"media_id":"m"})"},
        {204, "", "error:unexpected status 204: ", "error:unexpected status 204: "},
        {403, "secret detail", "error:unauthorized (check API token)", "error:unauthorized (check API token)"},
        {401, "", "error:unauthorized (check API token)", "error:unauthorized (check API token)"},
        {409, R"({"detail": "conflict"})", R"(error:unexpected status 409: {"detail": "conflict"})",
         R"(error:unexpected status 409: {"detail": "conflict"})"},
    };
    for (const auto& c : cases) {
        HttpResponse response;
        response.status = c.status;
        response.body = c.body;
        EXPECT_EQ(shown(decode_ok<nlohmann::json>(response)), c.ok) << c.status;
        EXPECT_EQ(shown(decode_created<nlohmann::json>(response)), c.created) << c.status;
    }
}

}  // namespace
}  // namespace tavik::server::agent
