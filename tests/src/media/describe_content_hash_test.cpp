// The sampled content hash against coreutils: sha256sum over the size text,
// `head -c` and `tail -c` of one MiB, around the sizes where the samples
// meet and overlap.

#include "media/describe_content_hash.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::describe_content_hash {
namespace {

namespace fs = std::filesystem;

std::string oracle(const fs::path& file, std::uint64_t size) {
    const std::string q = test::shell_quote(file.string());
    std::string command = "{ printf %s " + std::to_string(size) + "; head -c 1048576 " + q;
    if (size > kSampleBytes) command += "; tail -c 1048576 " + q;
    command += "; } | sha256sum | cut -d' ' -f1";
    return test::shell_output(command).value_or("sha256sum failed");
}

TEST(DescribeContentHash, SamplesTheHeadAndTailAsCoreutilsDo) {
    test::ScratchDir scratch("content-hash");
    constexpr std::uint64_t MiB = 1048576;
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, MiB - 1, MiB, MiB + 1, 2 * MiB - 7, 2 * MiB,
                                     5 * MiB + 3}) {
        const fs::path file = scratch.path() / ("f" + std::to_string(size));
        ASSERT_TRUE(test::shell_output("head -c " + std::to_string(size) + " /dev/urandom > " +
                                       test::shell_quote(file.string())));
        const auto hash = content_hash(file);
        ASSERT_TRUE(hash) << hash.error().to_string();
        EXPECT_EQ(*hash + "\n", oracle(file, size)) << size;
    }
    // The one-character text "0".
    EXPECT_EQ(content_hash(scratch.path() / "f0"), "5feceb66ffc86f38d952786c6d696c79c2dbc239dd4e91b46729d73a27fb57e9");

    // The middle of a large file is not read: changing it keeps the hash.
    const fs::path big = scratch.path() / std::string("f" + std::to_string(5 * MiB + 3));
    const auto before = content_hash(big);
    ASSERT_TRUE(test::shell_output("printf Z | dd of=" + test::shell_quote(big.string()) +
                                   " bs=1 seek=2621440 conv=notrunc status=none"));
    EXPECT_EQ(content_hash(big), before);
}

TEST(DescribeContentHash, FailuresNameTheStep) {
    test::ScratchDir scratch("content-hash-fail");
    EXPECT_EQ(content_hash(scratch.path() / "gone").error().to_string(),
              "IO error: stat failed: No such file or directory (os error 2)");
    EXPECT_EQ(content_hash(scratch.path()).error().to_string(), "IO error: read failed: Is a directory (os error 21)");
}

}  // namespace
}  // namespace tavik::commands::describe_content_hash
