#include "server/collab_docs.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/token_store.hpp"
#include "utils/hash.hpp"

namespace tavik::server::collab::documents {
namespace {

class CollabDocuments : public ::testing::Test {
protected:
    void SetUp() override { token_store::set_credential_dir(nullptr); }
};

TEST_F(CollabDocuments, KeptStatesComeBackByteForByteUpToTheirLimit) {
    const std::string state = "state \xC3\xA9 with bytes\n";
    ASSERT_TRUE(keep("project-1", "doc/a", state));
    EXPECT_EQ(kept("project-1", "doc/a"), state);
    EXPECT_EQ(kept("project-1", "never"), std::nullopt);
    ASSERT_TRUE(keep("project-2", "doc/a", "other"));
    EXPECT_EQ(kept("project-1", "doc/a"), state) << "one file per project and key";

    const auto path = *kept_path("project-1", "doc/a");
    EXPECT_EQ(path.filename(), utils::sha256_hex("doc/a") + ".ystate");
    EXPECT_EQ(path.parent_path().filename(), utils::sha256_hex("project-1"));
    EXPECT_EQ(path.parent_path().parent_path().filename(), "collab-docs");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(keep("p", "big", std::string(kMaxDocumentBytes, 'x')));
    EXPECT_EQ(keep("p", "big", std::string(kMaxDocumentBytes + 1, 'x')),
              std::unexpected(std::string("document too large")));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "\xff\xfe";
    EXPECT_EQ(kept("project-1", "doc/a"), std::nullopt) << "not UTF-8";
}

TEST_F(CollabDocuments, OnlyDocumentFramesOfAJoinedProjectAreSent) {
    for (const char* frame : {R"({"n":1})", R"({"type":"presence"})", R"({"type":5})", R"("doc.update")"}) {
        EXPECT_EQ(send("p", nlohmann::json::parse(frame)), std::unexpected(std::string("invalid document frame"))) << frame;
    }
    const nlohmann::json big = {{"type", "doc.update"}, {"state", std::string(kMaxDocumentBytes, 'x')}};
    EXPECT_EQ(send("p", big), std::unexpected(std::string("document frame too large")));
    EXPECT_EQ(send("p", {{"type", "doc.sync"}}), std::unexpected(std::string("document project is not joined")));
}

}  // namespace
}  // namespace tavik::server::collab::documents
