#include "commands/zervq_pipeline/transfer_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "src/commands/zervq_pipeline/zervq_pipeline_fixture.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::zervq_pipeline {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kJob = "0e6f4b1a-3c2d-4e5f-8a9b-1c2d3e4f5a6b";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

json upload_to(std::string method, json body = json()) {
    json transport{{"path", "/api/farm/references"}, {"method", std::move(method)},
                   {"headers", {{"X-Shot", "7"}, {"content-type", "text/plain"}}}};
    if (!body.is_discarded()) transport["body"] = std::move(body);
    return transport;
}

TEST_F(ZervqPipelineCommands, AReferenceIsSentAsItsOwnTypeByItsBytes) {
    const std::string base = stand_in_.base_url();
    const fs::path png_named_jpg = write("picture.jpg", kPng);
    // A null body counts as none; the page's own Content-Type gives way to the picture's.
    EXPECT_EQ(call("zervq_pipeline_upload", {{"baseUrl", base}, {"filePath", png_named_jpg.string()},
                                             {"transport", upload_to("PUT", nullptr)}}),
              answered({{"bytes", kPng.size()}, {"content_type", "image/png"}, {"reference_id", "ref-1"}}));
    const auto sent = requests("PUT", "/api/farm/references");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, kPng);
    EXPECT_EQ(sent[0].header("X-Shot"), "7");

    const fs::path jpeg = write("photo", "\xff\xd8\xff\xe0 jfif");
    const fs::path webp = write("still.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
    for (const fs::path& picture : {jpeg, webp}) {
        const std::string got = call("zervq_pipeline_upload", {{"baseUrl", base}, {"filePath", picture.string()},
                                                               {"transport", upload_to("POST", json::value_t::discarded)}});
        EXPECT_TRUE(got.starts_with("json:")) << picture << ": " << got;
    }
    const auto posted = requests("POST", "/api/farm/references");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].headers_named("Content-Type"), std::vector<std::string>{"image/jpeg"});
    EXPECT_EQ(posted[1].headers_named("Content-Type"), std::vector<std::string>{"image/webp"});
}

TEST_F(ZervqPipelineCommands, UploadRefusalsComeBeforeAnythingIsSent) {
    const std::string base = stand_in_.base_url();
    const fs::path png = write("ok.png", kPng);
    const fs::path folder = scratch_.path() / "a-folder";
    fs::create_directories(folder);
    struct Case {
        const char* what;
        json transport;
        fs::path file;
        std::string expected;  // "" for any OS error text
    };
    const std::string binary_only = "Reference upload requires a binary POST or PUT";
    const std::string size_rule = "Reference image must be a nonempty file under 100 MiB";
    const std::vector<Case> cases{
        {"a GET", upload_to("GET"), png, binary_only},
        {"a JSON body", upload_to("POST", json::object()), png, binary_only},
        {"no method", {{"path", "/api/farm/references"}}, png, binary_only},
        {"a managed header", {{"path", "/x"}, {"method", "POST"}, {"headers", {{"Host", "a"}}}}, png,
         "Transport-managed header cannot be set"},
        {"a GIF", upload_to("POST", nullptr), write("anim.png", "GIF89a...."), "Reference image must be PNG, JPEG or WebP"},
        {"unknown bytes", upload_to("POST", nullptr), write("noise.png", "hello"), "The image format could not be determined"},
        {"an empty file", upload_to("POST", nullptr), write("empty.png", ""), size_rule},
        {"a folder", upload_to("POST", nullptr), folder, size_rule},
        {"no file", upload_to("POST", nullptr), scratch_.path() / "gone.png", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("zervq_pipeline_upload", {{"baseUrl", base}, {"filePath", c.file.string()}, {"transport", c.transport}}),
                  error(c.expected))
            << c.what;
    }
    EXPECT_TRUE(requests("POST", "/api/farm/references").empty());
}

TEST_F(ZervqPipelineCommands, AResultIsPublishedOnlyWithItsDeclaredSizeAndDigest) {
    const std::string base = stand_in_.base_url();
    const std::string bytes = kPng + std::string(1000, 'p');
    const std::string digest = utils::sha256_hex(bytes);
    const fs::path published = results() / (kJob + "-2.png");
    const auto fetch = [&](json result, json transport = nullptr) {
        return call("zervq_pipeline_result",
                    {{"baseUrl", base}, {"jobId", kJob}, {"result", std::move(result)}, {"transport", std::move(transport)}});
    };
    const auto description = [&](std::uint64_t size, const std::string& sha) {
        return json{{"index", 2}, {"size", size}, {"sha256", sha}, {"mime", "image/png"}};
    };

    farm_->put_result(kJob, 2, bytes);
    EXPECT_EQ(fetch(description(bytes.size(), digest)), answered(published.string()));
    EXPECT_EQ(read(published), bytes);

    // Every failure leaves the published file as it was and no temporary.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string served;
        json result;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"one byte more", bytes + "x", description(bytes.size(), digest), "Result exceeds declared size"},
        {"one byte less", bytes.substr(1), description(bytes.size(), digest), "Result integrity check failed"},
        {"another digest", bytes, description(bytes.size(), std::string(64, '0')), "Result integrity check failed"},
        {"the digest in upper case", bytes, description(bytes.size(), upper), "Result integrity check failed"},
        {"an empty result", "", description(0, utils::sha256_hex("")), "Result integrity check failed"},
    };
    for (const Case& c : cases) {
        farm_->put_result(kJob, 2, c.served);
        EXPECT_EQ(fetch(c.result), error(c.expected)) << c.what;
        EXPECT_EQ(read(published), bytes) << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(results()), fs::directory_iterator()), 1) << c.what;
    }
    const std::string missing = fetch({{"index", 9}, {"size", 1}, {"sha256", digest}, {"mime", "image/png"}});
    EXPECT_TRUE(missing.starts_with("error:\"HTTP status 404")) << missing;
    EXPECT_EQ(std::distance(fs::directory_iterator(results()), fs::directory_iterator()), 1);
}

TEST_F(ZervqPipelineCommands, ResultDescriptionsAreCheckedForTheirRoute) {
    const std::string base = stand_in_.base_url();
    const json get{{"path", "/api/farm/results/" + kJob + "/0"}, {"method", "GET"}};
    struct Case {
        const char* what;
        std::string job;
        json result;
        json transport;
        std::string expected;
    };
    const std::string sha(64, 'a');
    const std::vector<Case> cases{
        {"a job that is no UUID", "job-1", {{"index", 0}}, nullptr, "invalid *"},
        {"no index", kJob, {{"size", 1}, {"sha256", sha}, {"mime", "image/png"}}, nullptr, "Missing result index"},
        {"a negative index", kJob, {{"index", -1}, {"size", 1}, {"sha256", sha}, {"mime", "image/png"}}, nullptr,
         "Missing result index"},
        {"no size, default route", kJob, {{"index", 0}, {"sha256", sha}, {"mime", "image/png"}}, nullptr,
         "Missing result size"},
        {"no digest, default route", kJob, {{"index", 0}, {"size", 1}, {"mime", "image/png"}}, nullptr, "Missing SHA-256"},
        {"an empty digest, default route", kJob, {{"index", 0}, {"size", 1}, {"sha256", ""}, {"mime", "image/png"}},
         nullptr, "Missing SHA-256"},
        {"an unknown type", kJob, {{"index", 0}, {"size", 1}, {"sha256", sha}, {"mime", "image/gif"}}, nullptr,
         "Unsupported PoC result type"},
        {"over 128 MiB through a transport", kJob,
         {{"index", 0}, {"size", (std::uint64_t{128} << 20) + 1}, {"mime", "video/mp4"}}, get,
         "Integration result exceeds 128 MiB"},
        {"a POST transport", kJob, {{"index", 0}, {"mime", "video/mp4"}}, {{"path", "/x"}, {"method", "POST"}},
         "Result download must use GET"},
        {"a public farm", kJob, {{"index", 0}, {"size", 1}, {"sha256", sha}, {"mime", "image/png"}}, nullptr,
         "Zerv-Q PoC requires a private IP origin without credentials"},
    };
    for (const Case& c : cases) {
        const std::string farm = std::string(c.what) == "a public farm" ? "http://203.0.113.9" : base;
        const std::string got = call("zervq_pipeline_result",
                                     {{"baseUrl", farm}, {"jobId", c.job}, {"result", c.result}, {"transport", c.transport}});
        if (c.expected.ends_with("*")) {
            EXPECT_TRUE(got.starts_with("error:\"" + c.expected.substr(0, c.expected.size() - 1))) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, error(c.expected)) << c.what;
        }
    }
    EXPECT_TRUE(stand_in_.requests().empty()) << "refused before any request";
}

TEST_F(ZervqPipelineCommands, ATransportResultMayGoUncheckedButNeverEmpty) {
    const std::string base = stand_in_.base_url();
    const json get{{"path", "/api/farm/results/" + kJob + "/0"}, {"method", "GET"}};
    const fs::path published = results() / (kJob + "-0.mp4");
    farm_->put_result(kJob, 0, "video bytes", "video/mp4");
    // No size and no digest, or a size that is no integer: bounded at 128 MiB only.
    for (const json& size : {json(), json("11"), json(1.5)}) {
        json result{{"index", 0}, {"mime", "video/mp4"}};
        if (!size.is_null()) result["size"] = size;
        EXPECT_EQ(call("zervq_pipeline_result", {{"baseUrl", base}, {"jobId", kJob}, {"result", result}, {"transport", get}}),
                  answered(published.string()))
            << size;
        EXPECT_EQ(read(published), "video bytes");
    }
    fs::remove(published);
    farm_->put_result(kJob, 0, "", "video/mp4");
    EXPECT_EQ(call("zervq_pipeline_result",
                   {{"baseUrl", base}, {"jobId", kJob}, {"result", {{"index", 0}, {"mime", "video/mp4"}}}, {"transport", get}}),
              error("Result integrity check failed"));
    EXPECT_TRUE(fs::is_empty(results()));
}

}  // namespace
}  // namespace tavik::commands::zervq_pipeline
