// Titles of generated media: which files count as generated, the title an
// AI studio graph gives a file, and the window's table as
// set_generated_media_names replaces it through the dispatcher.

#include "commands/media/generated_name.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/commands/project/project_window_fixture.hpp"

namespace tavik::commands::media::generated_name {
namespace {

namespace fs = std::filesystem;
using project::window_testing::write_file;

TEST(GeneratedProjectRoot, OnlyTheGeneratedMediaFoldersOfAManagedFolderCount) {
    struct Case {
        std::string file;
        std::optional<fs::path> root;
    };
    const std::vector<Case> cases = {
        {"/p/Film/.tavik/ai-studio/media/gen.png", "/p/Film"},
        {"/p/Film/.tavik/ai-studio/media/sub/gen.png", "/p/Film"},
        {"/p/Film/.tavik/agent/chat-media/a.mp4", "/p/Film"},
        {"/p/Film/.tavik/thumbnails/t.png", std::nullopt},
        {"/p/Film/.tavik/ai-studio/mediaX/gen.png", std::nullopt},
        {"/p/Film/.tavik/agent/gen.png", std::nullopt},
        {"/p/Film/ai-studio/media/gen.png", std::nullopt},
        {"/p/Outer/.tavik/ai-studio/media/Inner/.tavik/cache/x.png", "/p/Outer"},
        {"gen.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(generated_project_root(c.file), c.root) << c.file;
}

class GeneratedNames : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands});
        gen_ = root_ / ".tavik/ai-studio/media/gen.png";
        chat_ = root_ / ".tavik/agent/chat-media/clip.mp4";
        write_file(gen_, "png");
        write_file(chat_, "mp4");
        write_file(root_ / ".tavik/thumbnails/t.png", "png");
        write_file(root_ / "plain.mov", "mov");
        fs::create_symlink(gen_, scratch_.path() / "link.png");
    }
    std::map<fs::path, std::string> table() {
        return runtime::block_on([&]() -> runtime::Task<std::map<fs::path, std::string>> {
            auto names = co_await state_->project.generated_names.read();
            co_return *names;
        }());
    }
    void seed(std::map<fs::path, std::string> names) {
        runtime::block_on([&]() -> runtime::Task<void> { *(co_await state_->project.generated_names.write()) = names; }());
    }
    fs::path gen_;
    fs::path chat_;
};

TEST_F(GeneratedNames, KeepsTitledGeneratedFilesByCanonicalPath) {
    seed({{"/stale", "Old"}});
    const nlohmann::json names = nlohmann::json::array({
        {{"path", (scratch_.path() / "link.png").string()}, {"title", "First"}, {"extra", 1}},
        nlohmann::json::array({chat_.string(), "  Chat clip  "}),
        {{"path", (root_ / ".tavik/thumbnails/t.png").string()}, {"title", "Thumb"}},
        {{"path", (root_ / "plain.mov").string()}, {"title", "Plain"}},
        {{"path", (root_ / "missing.png").string()}, {"title", "Gone"}},
        {{"path", (root_ / ".tavik/ai-studio/media").string()}, {"title", "A folder"}},
        {{"path", gen_.string()}, {"title", "   "}},
        {{"path", gen_.string()}, {"title", "Sunset"}},
    });
    EXPECT_EQ(ok("set_generated_media_names", {{"names", names}}), nullptr);
    EXPECT_EQ(table(), (std::map<fs::path, std::string>{{gen_, "Sunset"}, {chat_, "  Chat clip  "}}));

    EXPECT_EQ(ok("set_generated_media_names", {{"names", nlohmann::json::array()}}), nullptr);
    EXPECT_TRUE(table().empty());
}

TEST_F(GeneratedNames, ALimitPassedChangesNothing) {
    seed({{gen_, "Kept"}});
    const nlohmann::json one = {{"path", gen_.string()}, {"title", "T"}};
    const std::vector<nlohmann::json> over = {
        nlohmann::json(std::vector<nlohmann::json>(kMaxEntries + 1, one)),
        nlohmann::json::array({{{"path", gen_.string()}, {"title", std::string(kMaxTitleBytes + 1, 't')}}}),
        nlohmann::json::array({{{"path", std::string(kMaxPathBytes + 1, 'p')}, {"title", "T"}}}),
    };
    for (const auto& names : over) {
        EXPECT_EQ(refused("set_generated_media_names", {{"names", names}}),
                  "EditRejected: \"generated media name metadata exceeds its limit\"");
        EXPECT_EQ(table(), (std::map<fs::path, std::string>{{gen_, "Kept"}}));
    }
    // At the limits exactly, it is taken.
    EXPECT_EQ(ok("set_generated_media_names",
                 {{"names", nlohmann::json::array({{{"path", gen_.string()}, {"title", std::string(kMaxTitleBytes, 't')}}})}}),
              nullptr);
    EXPECT_EQ(table().at(gen_).size(), kMaxTitleBytes);
}

TEST_F(GeneratedNames, WithoutAProjectFolderTheTableStaysEmpty) {
    seed({{gen_, "Kept"}});
    edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    EXPECT_EQ(ok("set_generated_media_names",
                 {{"names", nlohmann::json::array({{{"path", gen_.string()}, {"title", "Sunset"}}})}}),
              nullptr);
    EXPECT_TRUE(table().empty());
}

TEST_F(GeneratedNames, FindNameWalksTheGraphDepthFirst) {
    const fs::path canonical = fs::canonical(gen_);
    auto node = [](const std::string& file_path, nlohmann::json title, nlohmann::json file_name) {
        nlohmann::json n = {{"data", {{"source", {{"filePath", file_path}}}}}};
        if (!title.is_null()) n["title"] = title;
        if (!file_name.is_null()) n["data"]["source"]["fileName"] = file_name;
        return n;
    };
    const std::string link = (scratch_.path() / "link.png").string();
    struct Case {
        nlohmann::json graph;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {node(link, " Sunset ", "gen.png"), " Sunset "},  // through the link, untrimmed
        {node(gen_.string(), "  ", "gen.png"), "gen.png"},
        {node(gen_.string(), 5, nullptr), std::nullopt},
        {node((root_ / "plain.mov").string(), "Other", nullptr), std::nullopt},
        {{{"nodes", nlohmann::json::array({node((root_ / "plain.mov").string(), "Other", nullptr),
                                           {{"group", {node(gen_.string(), "Deep", nullptr)}}}})}},
         "Deep"},
        // A matching node ends the search of its subtree; a node of another
        // file is searched inside.
        {nlohmann::json::array({nlohmann::json::object({{"data", {{"source", {{"filePath", gen_.string()}}}}},
                                                        {"inner", node(gen_.string(), "No", nullptr)}}),
                                node(gen_.string(), "Second", nullptr)}),
         "Second"},
        {{{"data", {{"source", {{"filePath", "/nowhere"}}}, {"child", node(gen_.string(), "Inner", nullptr)}}}}, "Inner"},
        {{{"a", node(gen_.string(), "A", nullptr)}, {"b", node(gen_.string(), "B", nullptr)}}, "A"},
        {"text", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_name(c.graph, canonical), c.name) << c.graph.dump();
}

}  // namespace
}  // namespace tavik::commands::media::generated_name
