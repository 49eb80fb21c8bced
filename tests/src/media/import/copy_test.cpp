// Copies into the project: names from titles (safe, extension kept once),
// the AI studio graph's size limit, and a bin gone meanwhile sending the
// copy to the project folder.

#include "media/import/copy.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::media::import {
namespace {

namespace fs = std::filesystem;

TEST(ImportCopyNames, TitlesBecomeSafeNamesWithTheSourceExtension) {
    struct Case {
        const char* title;
        const char* source;
        const char* expected;
    } cases[] = {
        {"Sunset Walk", "/t/gen-1.MP4", "Sunset Walk.MP4"},
        {"Sunset Walk.mp4", "/t/gen-1.MP4", "Sunset Walk.mp4"},
        {"a/b: c", "/t/gen.png", "ab c.png"},
        {"Still", "/t/noextension", "Still"},
        {"  ", "/t/x.mov", "Bin.mov"},
    };
    for (const Case& c : cases) EXPECT_EQ(titled_file_name(c.title, c.source), c.expected) << c.title;
}

class ImportCopyGraph : public ::testing::Test {
protected:
    test::ScratchDir dir{"import-copy"};
    fs::path root() const { return dir.path() / "film"; }
    fs::path media() const { return root() / ".tavik" / "ai-studio" / "media"; }

    // A graph naming `file`, padded with spaces to exactly `size` bytes.
    void write_graph(const fs::path& file, std::size_t size) {
        nlohmann::json graph = {{"nodes", {{{"title", "Harbour at Dawn"}, {"data", {{"source", {{"filePath", file.string()}}}}}}}}};
        std::string text = graph.dump();
        ASSERT_LE(text.size(), size);
        text.append(size - text.size(), ' ');
        std::ofstream(root() / ".tavik" / "ai-studio" / "space-graph.json", std::ios::binary) << text;
    }
};

TEST_F(ImportCopyGraph, TheGraphNamesFilesUpToItsSizeLimit) {
    fs::create_directories(media());
    const fs::path file = media() / "gen-7.png";
    std::ofstream(file) << "png";
    const fs::path canonical = fs::canonical(file);

    write_graph(canonical, kMaxSpaceGraphBytes);
    EXPECT_EQ(runtime::block_on(generated_name::legacy_title(root(), canonical)), "Harbour at Dawn");
    write_graph(canonical, kMaxSpaceGraphBytes + 1);
    EXPECT_EQ(runtime::block_on(generated_name::legacy_title(root(), canonical)), std::nullopt);
    std::ofstream(root() / ".tavik" / "ai-studio" / "space-graph.json") << "{ not json";
    EXPECT_EQ(runtime::block_on(generated_name::legacy_title(root(), canonical)), std::nullopt);

    // The window's table wins over the graph.
    write_graph(canonical, 200);
    auto state = state::app::testing::make_main_state("Film");
    runtime::block_on([](state::app::AppState& s, fs::path path) -> runtime::Task<void> {
        auto names = co_await s.project.generated_names.write();
        names->insert_or_assign(path, "From The Page");
    }(*state, canonical));
    EXPECT_EQ(runtime::block_on(generated_name::for_source(*state, root(), file)), "From The Page");
}

TEST_F(ImportCopyGraph, ACopyForABinThatIsGoneLandsInTheProjectFolder) {
    fs::create_directories(root() / ".tavik");
    const fs::path source = dir.path() / "in.txt";
    std::ofstream(source) << "bytes";
    auto state = state::app::testing::make_main_state("Film");
    auto copied = runtime::block_on(copy_into_folder(*state, root(), std::nullopt, source, utils::Uuid::v4(), false));
    ASSERT_TRUE(copied) << copied.error().to_string();
    EXPECT_EQ(copied->path, root() / "in.txt");
    EXPECT_TRUE(copied->made);
    // Not reused: a second copy of the same bytes gets a name of its own.
    auto again = runtime::block_on(copy_into_folder(*state, root(), std::nullopt, source, std::nullopt, false));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, root() / "in (2).txt");
    EXPECT_TRUE(again->made);
    // Reused when asked for: the file was there before this copy.
    auto reused = runtime::block_on(copy_into_folder(*state, root(), std::nullopt, source, std::nullopt, true));
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->path, root() / "in.txt");
    EXPECT_FALSE(reused->made);
}

}  // namespace
}  // namespace tavik::commands::media::import
