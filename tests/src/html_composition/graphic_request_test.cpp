// The request for one graphic's frames as the render compiler writes it:
// which file, which version of it, with which page state.

#include "html_composition/graphic_request.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::html_composition {
namespace {

namespace fs = std::filesystem;

TEST(GraphicRequestStamp, SizeAndNanosecondsSinceTheEpoch) {
    const std::vector<std::pair<DocumentStamp, std::string>> cases = {
        {{2048, ModifiedTime{1, 500000000}}, "2048-1500000000"},
        {{0, std::nullopt}, "0-0"},
        {{7, ModifiedTime{-1, 999999999}}, "7-0"},
        {{18446744073709551615ull, ModifiedTime{9223372036854775807ll, 999999999}},
         "18446744073709551615-9223372036854775807999999999"},
    };
    for (const auto& [stamp, text] : cases) EXPECT_EQ(stamp_text(stamp), text);
}

TEST(GraphicRequestJson, WritesKeysInOrderAndLeavesOutNoState) {
    GraphicRequest request{"/p/g/a.html", "2048-1500000000", std::nullopt};
    EXPECT_EQ(*json::to_text(request), R"({"composition":"/p/g/a.html","stamp":"2048-1500000000"})");
    request.state = R"({"beats":{"a":1}})";
    EXPECT_EQ(*json::to_text(request),
              R"({"composition":"/p/g/a.html","stamp":"2048-1500000000","state":"{\"beats\":{\"a\":1}}"})");
    EXPECT_EQ(json::from_text<GraphicRequest>(*json::to_text(request)), request);
}

TEST(GraphicRequestJson, Reading) {
    const GraphicRequest plain{"a.html", "1-2", std::nullopt};
    const GraphicRequest with_state{"a.html", "1-2", "{}"};
    const std::vector<std::pair<std::string, std::optional<GraphicRequest>>> cases = {
        {R"({"stamp":"1-2","composition":"a.html"})", plain},
        {R"({"composition":"a.html","stamp":"1-2","extra":[1,2]})", plain},
        {R"({"composition":"a.html","stamp":"1-2","state":"{}"})", with_state},
        {R"({"composition":"a.html","stamp":"1-2","state":null})", plain},
        {R"(["a.html","1-2"])", plain},
        {R"(["a.html","1-2","{}"])", with_state},
        {R"({"composition":"a.html","composition":"b.html","stamp":"1-2"})", std::nullopt},
        {R"({"composition":"a.html"})", std::nullopt},
        {R"({"composition":"a.html","stamp":12})", std::nullopt},
        {R"(["a.html"])", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto read = json::from_text<GraphicRequest>(text);
        if (expected) {
            ASSERT_TRUE(read.has_value()) << text << ": " << read.error().to_string();
            EXPECT_EQ(*read, *expected) << text;
        } else {
            EXPECT_FALSE(read.has_value()) << text;
        }
    }
    auto wrong = json::from_text<GraphicRequest>("7");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().to_string().find("struct GraphicRequest"), std::string::npos) << wrong.error().to_string();
}

TEST(GraphicRequestOf, TheFileAsItIsNow) {
    test::ScratchDir scratch{"graphic-request"};
    const fs::path path = scratch.path() / "a.html";
    std::ofstream(path) << std::string(2048, 'x');
    struct timespec times[2] = {{0, UTIME_OMIT}, {1, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    EXPECT_EQ(GraphicRequest::of(path), (GraphicRequest{path.string(), "2048-1500000000", std::nullopt}));
    html_engine::GraphicsPlacement placement{path.string(), 0, 1, 0, 0, "{\"beats\":{}}"};
    EXPECT_EQ(GraphicRequest::placed(placement), (GraphicRequest{path.string(), "2048-1500000000", placement.state}));
    EXPECT_EQ(GraphicRequest::of(scratch.path() / "gone.html"), std::nullopt);
    placement.path = (scratch.path() / "gone.html").string();
    EXPECT_EQ(GraphicRequest::placed(placement), std::nullopt);
}

}  // namespace
}  // namespace tavik::html_composition
