// Hashing a published file: SHA-256 and size within the 5 GiB limit, as
// sha256sum reads the same bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "commands/published_file_authority.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::published_files {
namespace {

std::string sha256sum_of(const std::filesystem::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char digest[65] = {};
    if (!pipe || fgets(digest, sizeof digest, pipe.get()) == nullptr) return {};
    return digest;
}

void make_sparse(const std::filesystem::path& path, std::uintmax_t size, std::string_view tail) {
    { std::ofstream(path, std::ios::binary); }
    std::filesystem::resize_file(path, size - tail.size());
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
}

TEST(PublishedFileHash, SmallAndEmptyFilesMatchSha256sumAndMissingOnesSayWhy) {
    test::ScratchDir scratch{"published-hash"};
    const auto empty = scratch.path() / "empty";
    make_sparse(empty, 0, "");
    auto digest = hash_file_blocking(empty);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->size_bytes, 0u);
    EXPECT_EQ(digest->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const auto odd = scratch.path() / "odd";
    make_sparse(odd, (std::uintmax_t{3} << 20) + 17, "tail bytes");
    digest = hash_file_blocking(odd);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size_bytes, (std::uint64_t{3} << 20) + 17);
    EXPECT_EQ(digest->sha256, sha256sum_of(odd));

    const auto missing = hash_file_blocking(scratch.path() / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "could not open Published File: No such file or directory");
}

TEST(PublishedFileHash, ExactlyFiveGibibytesHashesAndOneByteMoreIsRefused) {
    test::ScratchDir scratch{"published-hash-limit"};
    const auto limit = scratch.path() / "limit";
    make_sparse(limit, kTransferLimitBytes, "end");
    const auto digest = hash_file_blocking(limit);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->size_bytes, kTransferLimitBytes);
    EXPECT_EQ(digest->sha256, sha256sum_of(limit));

    const auto over = scratch.path() / "over";
    make_sparse(over, kTransferLimitBytes + 1, "end");
    const auto refused = hash_file_blocking(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Published File exceeds the 5 GiB transfer limit");
}

}  // namespace
}  // namespace tavik::commands::published_files
