#include "mcp_connector/connector_status.hpp"

#include <gtest/gtest.h>

namespace tavik::mcp_connector {
namespace {

TEST(ConnectorStatusJson, EveryMemberWrittenInOrderNullWhenAbsent) {
    const ConnectorStatus none{.id = ConnectorId::kling, .label = "Kling"};
    const std::string none_text =
        R"({"id":"kling","label":"Kling","connected":false,"setup_required":false,"account":null,"accounts":[],)"
        R"("active_account":null,"detail":null})";
    EXPECT_EQ(tavik::json::to_text(none).value(), none_text);

    ConnectorStatus one = none;
    one.connected = true;
    one.account = "a@x";
    one.active_account = "k";
    one.accounts = {{.key = "k", .account = std::nullopt, .connected = true, .info = {.label = "Work"}}};
    const std::string text = tavik::json::to_text(ConnectorLoginPoll{.state = "connected", .status = one}).value();
    EXPECT_EQ(text,
              R"({"state":"connected","status":{"id":"kling","label":"Kling","connected":true,"setup_required":false,)"
              R"("account":"a@x","accounts":[{"key":"k","account":null,"connected":true,)"
              R"("info":{"label":"Work","provider_id":null,"provider_name":null}}],"active_account":"k","detail":null}})");
    EXPECT_EQ(tavik::json::from_text<ConnectorLoginPoll>(text).value(), (ConnectorLoginPoll{"connected", one}));
    EXPECT_EQ(tavik::json::to_text(ConnectorLoginPoll{.state = "pending"}).value(),
              R"({"state":"pending","status":null})");
}

}  // namespace
}  // namespace tavik::mcp_connector
