// The pinned uv's installation against a loopback release server.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "media_embeddings/bootstrap.hpp"
#include "support/loopback_http_server.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/hash.hpp"

namespace tavik::media_embeddings {
namespace {

namespace fs = std::filesystem;
constexpr const char* kArchive = "uv-x86_64-unknown-linux-gnu.tar.gz";
constexpr const char* kRoute = "/astral-sh/uv/releases/download/0.12.23/uv-x86_64-unknown-linux-gnu.tar.gz";

class Bootstrap : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path folder = scratch_.path() / "pack" / "uv-x86_64-unknown-linux-gnu";
        fs::create_directories(folder);
        std::ofstream(folder / "uv") << "#!/bin/sh\necho uv 0.12.23\n";
        fs::permissions(folder / "uv", fs::perms::owner_all);
        const auto packed = test::shell_output("tar -czf " + test::shell_quote((scratch_.path() / kArchive).string()) +
                                               " -C " + test::shell_quote((scratch_.path() / "pack").string()) +
                                               " uv-x86_64-unknown-linux-gnu && echo ok");
        ASSERT_TRUE(packed && packed->find("ok") != std::string::npos);
        archive_ = test::read_text(scratch_.path() / kArchive);
    }

    bootstrap::Release release(const std::string& digest) const {
        return {server_.url(""), kArchive, digest};
    }
    Expected<fs::path> install(const std::string& digest) {
        return tavik::runtime::block_on(bootstrap::install_from(root(), release(digest)));
    }
    fs::path root() const { return scratch_.path() / "root"; }
    // Whatever lies in the root besides the version folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root(), ec)) {
            if (entry.path().filename() != "uv-0.12.23") out.push_back(entry.path().filename().string());
        }
        return out;
    }

    test::ScratchDir scratch_{"uv-bootstrap"};
    test::LoopbackHttpServer server_;
    std::string archive_;
};

TEST_F(Bootstrap, InstallsOnceAndReusesTheExecutable) {
    server_.get(kRoute, test::HttpReply{200, archive_});
    auto installed = install(utils::sha256_hex(archive_));
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(*installed, bootstrap::executable(root()));
    EXPECT_EQ(*installed, root() / "uv-0.12.23" / "uv");
    EXPECT_EQ(test::read_text(*installed), "#!/bin/sh\necho uv 0.12.23\n");
    EXPECT_TRUE(leftovers().empty());
    // Present: answered without the network.
    auto again = install("0000000000000000000000000000000000000000000000000000000000000000");
    ASSERT_TRUE(again);
    EXPECT_EQ(server_.hits(kRoute), 1u);
}

TEST_F(Bootstrap, FailuresLeaveNoStagingFolder) {
    struct Case {
        const char* what;
        test::HttpReply reply;
        bool digest_of_body;
        EmbeddingError::Kind kind;
        const char* message;
    };
    std::string changed = archive_;
    changed[changed.size() / 2] ^= 0x01;
    const Case cases[] = {
        {"404", test::HttpReply{404, "missing"}, true, EmbeddingError::Kind::Download, nullptr},
        {"one changed byte", test::HttpReply{200, changed}, false, EmbeddingError::Kind::Invalid,
         "Local runtime checksum mismatch"},
        // A body that matches its digest but is no archive: tar fails.
        {"failing tar", test::HttpReply{200, "not a gzip stream"}, true, EmbeddingError::Kind::Invalid,
         "Local runtime extraction failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_.get(kRoute, c.reply);
        auto installed = install(utils::sha256_hex(c.digest_of_body ? c.reply.body : archive_));
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind(), c.kind) << installed.error().display();
        if (c.message != nullptr) { EXPECT_EQ(installed.error().detail(), c.message); }
        EXPECT_TRUE(leftovers().empty());
        EXPECT_FALSE(fs::exists(bootstrap::executable(root())));
    }
}

TEST_F(Bootstrap, UnsetPinRefusesEveryDownload) {
    server_.get(kRoute, test::HttpReply{200, archive_});
    auto installed = install("");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().is_invalid("Local runtime checksum mismatch"));
    EXPECT_EQ(bootstrap::pinned_release().archive_name, kArchive);
}

}  // namespace
}  // namespace tavik::media_embeddings
