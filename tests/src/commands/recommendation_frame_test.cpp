// The recommendation still: what is refused before any upload, and an
// upload to the product-server stand-in that leaves no temporary file.

#include "commands/recommendation_frame.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "ipc/dispatch.hpp"
#include "platform/invoke_bridge.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/probed_media.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::recommendation_frame {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RecommendationFrame : public ::testing::Test {
protected:
    void SetUp() override {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        if (cache != nullptr) saved_cache_ = cache;
        ::setenv("XDG_CACHE_HOME", (scratch_.path() / "cache").c_str(), 1);
        auto created = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url() + "/", ""});
        ASSERT_TRUE(created);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
    }
    void TearDown() override {
        if (saved_cache_) {
            ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
    }
    // A still made by ffmpeg's JPEG encoder, as base64. Scaled into its
    // size: the test sources only make even sizes.
    std::string still(const std::string& name, const std::string& size, const std::string& codec = "mjpeg") {
        const fs::path path = scratch_.path() / name;
        std::string scale = size;
        scale[scale.find('x')] = ':';
        EXPECT_TRUE(test::make_media_with_ffmpeg(
            path, "-f lavfi -i testsrc2=size=640x360 -vf scale=" + scale + " -frames:v 1 -c:v " + codec +
                      " -pix_fmt " + (codec == "mjpeg" ? "yuvj444p" : "rgba")))
            << size;
        return platform::bridge::base64_encode(read_bytes(path));
    }
    bool temporary_files_left() const {
        const fs::path folder = scratch_.path() / "cache" / "tavik";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.path().filename().string().starts_with("tavik-recommendation-")) return true;
        }
        return false;
    }

    test::ScratchDir scratch_{"recommendation-frame"};
    test::ProductServerStandIn stand_in_;
    std::shared_ptr<server::TavikServerClient> client_;
    std::optional<std::string> saved_cache_;
};

TEST_F(RecommendationFrame, RefusesWhatIsNotASmallWellFormedJpeg) {
    struct Case {
        const char* what;
        std::string text;
        const char* refusal;
    };
    const std::vector<Case> cases{
        {"513 wide", still("wide.jpg", "513x100"), "Recommendation frame dimensions must be 2..512"},
        {"one pixel", still("dot.jpg", "1x1"), "Recommendation frame dimensions must be 2..512"},
        {"a PNG", still("still.png", "64x64", "png"), "Invalid JPEG frame"},
        {"a data URL", "data:image/jpeg;base64," + still("url.jpg", "64x64"), "Invalid recommendation frame encoding"},
        {"not base64", "not base64!", "Invalid recommendation frame encoding"},
        {"349529 characters", std::string(349529, 'A'), "Recommendation frame exceeds 256 KiB"},
        // Passes the length check, then decodes to more than 256 KiB.
        {"349528 characters", std::string(349528, 'A'), "Recommendation frame too large"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_frame(c.text);
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.error(), c.refusal) << c.what;
    }
    const std::string square = still("square.jpg", "512x512");
    auto accepted = decode_frame(square);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(platform::bridge::base64_encode(std::string(accepted->begin(), accepted->end())), square);
}

TEST_F(RecommendationFrame, UploadsThroughTheCommandAndRemovesItsTemporaryFile) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    ipc::testing::FakeApp app;
    app.managed().manage(client_);
    const std::string jpeg = still("upload.jpg", "320x180");
    ipc::testing::Recorder recorder;
    ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call(
        "gen_upload_recommendation_frame", nlohmann::json{{"jpegBase64", jpeg}}, "main", &app, recorder)));
    const std::string answer = ipc::testing::show(recorder.wait());
    EXPECT_TRUE(answer.starts_with("json:\"")) << answer;
    const auto sent = stand_in_.recorded("POST", "/v0/files/upload");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].form_parts.size(), 1u);
    EXPECT_EQ(sent[0].form_parts[0].name, "file");
    EXPECT_TRUE(sent[0].form_parts[0].filename.starts_with("tavik-recommendation-"));
    EXPECT_EQ(platform::bridge::base64_encode(sent[0].form_parts[0].content), jpeg);
    EXPECT_FALSE(temporary_files_left());

    // A failed upload leaves nothing behind either, and says why.
    stand_in_.script("POST", "/v0/files/upload", {test::json_reply(500, {{"detail", "storage down"}})});
    auto failed = runtime::block_on(gen_upload_recommendation_frame(client_, jpeg));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_FALSE(temporary_files_left());
}

}  // namespace
}  // namespace tavik::commands::recommendation_frame
