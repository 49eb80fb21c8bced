#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/graphic_template.hpp"
#include "runtime/runtime.hpp"
#include "support/file_text.hpp"
#include "support/loopback_http_server.hpp"
#include "support/template_cdn.hpp"

namespace tavik::graphic_template {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::TemplateCdn;

constexpr std::uint64_t kPlenty = 1 << 20;

TEST(GraphicTemplateFetch, BodiesStatusesAndThreads) {
    test::LoopbackHttpServer server;
    server.get("/a.js", HttpReply{200, "console.log(1)"});
    server.get("/empty", HttpReply{200, ""});
    server.get("/gone.js", HttpReply{404, "not here"});
    server.get("/broken", HttpReply{503, "later"});

    auto body = fetch_blocking(server.url("/a.js"), kPlenty);
    ASSERT_TRUE(body.has_value()) << body.error().message;
    EXPECT_EQ(*body, "console.log(1)");

    auto empty = fetch_blocking(server.url("/empty"), kPlenty);
    ASSERT_TRUE(empty.has_value()) << empty.error().message;
    EXPECT_TRUE(empty->empty());

    const std::vector<std::pair<std::string, std::string>> failing = {{"/gone.js", "404 Not Found"},
                                                                     {"/broken", "503 Service Unavailable"}};
    for (const auto& [path, status] : failing) {
        auto failed = fetch_blocking(server.url(path), kPlenty);
        ASSERT_FALSE(failed.has_value()) << path;
        EXPECT_FALSE(failed.error().too_large);
        EXPECT_NE(failed.error().message.find(status), std::string::npos) << failed.error().message;
        EXPECT_NE(failed.error().message.find(server.url(path)), std::string::npos) << failed.error().message;
    }

    // From a thread of the run time, which must not block on the run time
    // itself: the fetch's own thread does the work.
    auto task = [&]() -> runtime::Task<FetchResult> { co_return fetch_blocking(server.url("/a.js"), kPlenty); };
    auto from_task = runtime::block_on(task());
    ASSERT_TRUE(from_task.has_value()) << from_task.error().message;
    EXPECT_EQ(*from_task, "console.log(1)");

    auto unreachable = fetch_blocking("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/x",
                                      kPlenty);
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_FALSE(unreachable.error().message.empty());
}

TEST(GraphicTemplateFetch, SlowBodyEndsAtTheTotalLimit) {
    test::LoopbackHttpServer server;
    HttpReply slow{200, std::string(400, 'x')};
    slow.piece_size = 10;
    slow.piece_delay = std::chrono::milliseconds(100);  // 4 s in all
    server.get("/slow.js", slow);
    FetchSettings settings;
    settings.total_limit = std::chrono::milliseconds(700);
    auto failed = fetch_with_settings(settings, server.url("/slow.js"), kPlenty);
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().too_large);
    EXPECT_NE(failed.error().message.find("timed out"), std::string::npos) << failed.error().message;
    EXPECT_LT(server.body_bytes_sent("/slow.js"), 400u);
}

TEST(GraphicTemplateFetch, BodyIsBoundedWhileItStreams) {
    test::LoopbackHttpServer server;
    HttpReply chunked{200, std::string(32u << 20, 'b')};
    chunked.declare_length = false;
    server.get("/big.js", chunked);
    server.get("/declared.js", HttpReply{200, std::string(4u << 20, 'd')});

    auto streamed = fetch_blocking(server.url("/big.js"), 64 * 1024);
    ASSERT_FALSE(streamed.has_value());
    EXPECT_TRUE(streamed.error().too_large);
    // The transfer stopped early instead of taking the whole body in.
    EXPECT_LT(server.body_bytes_sent("/big.js"), 16u << 20);

    auto declared = fetch_blocking(server.url("/declared.js"), 1024);
    ASSERT_FALSE(declared.has_value());
    EXPECT_TRUE(declared.error().too_large);

    auto fits = fetch_blocking(server.url("/declared.js"), 4u << 20);
    ASSERT_TRUE(fits.has_value()) << fits.error().message;
    EXPECT_EQ(fits->size(), 4u << 20);
}

TEST(GraphicTemplateFetch, TlsRedirectsStayOnTheAllowList) {
    TemplateCdn cdn;
    const std::string gsap = TemplateCdn::gsap_url("dist/gsap.min.js");
    cdn.server().get("/npm/gsap@3.15.1/moved.js", HttpReply::redirect(gsap, 301));
    cdn.server().get("/npm/gsap@3.15.1/away.js", HttpReply::redirect("https://evil.example/x.js"));
    cdn.server().get("/npm/gsap@3.15.1/sideways.js", HttpReply::redirect("/elsewhere/x.js", 307));
    cdn.server().get("/elsewhere/x.js", HttpReply{200, "never"});
    cdn.server().get("/npm/gsap@3.15.1/loop.js", HttpReply::redirect(TemplateCdn::gsap_url("loop.js")));
    const FetchFn fetch = cdn.fetch();

    auto body = fetch(gsap, kPlenty);
    ASSERT_TRUE(body.has_value()) << body.error().message;
    EXPECT_EQ(*body, test::read_text(cdn.packages().gsap / "dist" / "gsap.min.js"));

    auto moved = fetch(TemplateCdn::gsap_url("moved.js"), kPlenty);
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    EXPECT_EQ(*moved, *body);

    for (const char* file : {"away.js", "sideways.js"}) {
        auto refused = fetch(TemplateCdn::gsap_url(file), kPlenty);
        ASSERT_FALSE(refused.has_value()) << file;
        EXPECT_NE(refused.error().message.find("not a source whose license was checked"), std::string::npos)
            << refused.error().message;
    }
    EXPECT_EQ(cdn.server().hits("/elsewhere/x.js"), 0u);

    auto looping = fetch(TemplateCdn::gsap_url("loop.js"), kPlenty);
    ASSERT_FALSE(looping.has_value());
    EXPECT_NE(looping.error().message.find("too many redirects"), std::string::npos) << looping.error().message;

    // Without the test CA the stand-in's certificate is not trusted.
    auto settings = cdn.fetch_settings();
    settings.ca_file.clear();
    auto untrusted = fetch_with_settings(settings, gsap, kPlenty);
    EXPECT_FALSE(untrusted.has_value());
}

}  // namespace
}  // namespace tavik::graphic_template
