#include "server/server_error.hpp"

#include <gtest/gtest.h>

#include "server/http_client.hpp"
#include "server/tasks.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {
namespace {

TEST(ServerErrorText, EveryKindDisplaysItsFixedTextAndDebugForm) {
    struct Case {
        ServerError error;
        std::string display;
        std::string debug;
    };
    const Case cases[] = {
        {ServerError::network("timed out"), "network error: timed out", R"(Network("timed out"))"},
        {ServerError::invalid_url("x"), "invalid base URL: x", R"(InvalidUrl("x"))"},
        {ServerError::unauthorized(), "unauthorized (check API token)", "Unauthorized"},
        {ServerError::forbidden("no"), "forbidden: no", R"(Forbidden { body: "no" })"},
        {ServerError::not_authenticated(), "not authenticated (no active session)", "NotAuthenticated"},
        {ServerError::auth_session_changed(), "authenticated account changed during request", "AuthSessionChanged"},
        {ServerError::oauth_aborted("timeout"), "oauth flow aborted: timeout", R"(OauthAborted("timeout"))"},
        {ServerError::bad_status(404, ""), "unexpected status 404: ", R"(BadStatus { status: 404, body: "" })"},
        {ServerError::bad_status(500, "a \"b\""), "unexpected status 500: a \"b\"",
         R"(BadStatus { status: 500, body: "a \"b\"" })"},
        {ServerError::io("disk"), "io error: disk", R"(Io("disk"))"},
        {ServerError::serialization(""), "serialization error: ", R"(Serialization(""))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(c.error.to_string(), c.error.to_string()) << "formatting is stable";
        EXPECT_EQ(c.error.debug_string(), c.debug);
    }
    EXPECT_NE(ServerError::not_authenticated().to_string(), ServerError::unauthorized().to_string());
}

TEST(ServerErrorText, ConversionsKeepTheUnderlyingMessage) {
    const auto read = json::from_text<std::vector<int>>("[1,\n x]");
    ASSERT_FALSE(read);
    const ServerError from_reader = ServerError::from_json(read.error());
    EXPECT_EQ(from_reader.to_string(), "serialization error: " + read.error().to_string());
    EXPECT_NE(from_reader.to_string().find("line 2"), std::string::npos) << from_reader.to_string();

    const ServerError from_io = ServerError::from_io(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(from_io.to_string(), "io error: Permission denied (os error 13)");

    HttpResponse response;
    response.status = 418;
    response.body = "teapot";
    EXPECT_EQ(bad_status(response), ServerError::bad_status(418, "teapot"));
}

TEST(ServerErrorFromStatus, MapsSingleCallStatuses) {
    EXPECT_EQ(server_error_from_status(401, "x"), ServerError::unauthorized());
    EXPECT_EQ(server_error_from_status(403, R"({"detail":"quota"})"), ServerError::forbidden("quota"));
    EXPECT_EQ(server_error_from_status(403, R"({"detail":7})"), ServerError::forbidden(R"({"detail":7})"));
    EXPECT_EQ(server_error_from_status(403, "plain"), ServerError::forbidden("plain"));
    EXPECT_EQ(server_error_from_status(413, "too big"), ServerError::bad_status(413, "too big"));
}

}  // namespace
}  // namespace tavik::server
