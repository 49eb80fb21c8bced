// The free name a bin copy or a joined web video is written under is taken
// when it is chosen, so that two writers of one name never share a file.

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agent/tools/tools_graphics_bin_copy.hpp"

namespace tavik::commands::agent_tools::tools_graphics {
namespace {

namespace fs = std::filesystem;

class ReservedName : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavik-reserved-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    fs::path base;
};

TEST_F(ReservedName, EachCallTakesTheNextFreeNameBeforeAnythingIsWritten) {
    const fs::path folder = base / "Web images";
    auto first = reserve_unused_path(folder, "Clip", "png");
    auto second = reserve_unused_path(folder, "Clip", "png");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, folder / "Clip.png");
    EXPECT_EQ(*second, folder / "Clip 2.png");
    EXPECT_EQ(fs::file_size(*first), 0u);
    // A file that was there already keeps its bytes.
    std::ofstream(folder / "Clip 3.png") << "kept";
    auto third = reserve_unused_path(folder, "Clip", "png");
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, folder / "Clip 4.png");
    EXPECT_EQ(fs::file_size(folder / "Clip 3.png"), 4u);

    std::ofstream(base / "file") << "not a folder";
    EXPECT_FALSE(reserve_unused_path(base / "file", "Clip", "png"));
}

TEST_F(ReservedName, WritersOfOneNameAtTheSameTimeGetNamesOfTheirOwn) {
    constexpr int kWriters = 16;
    std::vector<fs::path> taken(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            auto reserved = reserve_unused_path(base, "Same title", "mp4");
            if (reserved) taken[i] = *reserved;
        });
    }
    for (auto& writer : writers) writer.join();
    const std::set<fs::path> distinct(taken.begin(), taken.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters));
    EXPECT_FALSE(distinct.contains(fs::path()));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics
