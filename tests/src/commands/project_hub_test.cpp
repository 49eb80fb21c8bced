#include "commands/project_hub.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/hub/project_hub_json.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project_hub {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

void touch(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

Strings names(const std::vector<HubNode>& nodes) {
    Strings out;
    for (const HubNode& n : nodes) out.push_back(n.name);
    return out;
}

std::size_t count_listed(const std::vector<HubNode>& nodes) {
    std::size_t n = 0;
    for (const HubNode& node : nodes) n += 1 + count_listed(node.children);
    return n;
}

class ProjectHub : public ::testing::Test {
protected:
    test::ScratchDir scratch{"project-hub"};
    fs::path root = scratch.path() / "Film";

    void SetUp() override { fs::create_directories(root / ".tavik"); }

    const HubNode& shelf(const std::vector<HubNode>& top) { return top.back(); }
};

TEST_F(ProjectHub, AFolderWithOnlyTheManagedFolderIsTheShelfOfPlaceholders) {
    const auto top = hub_tree(root);
    ASSERT_EQ(top.size(), 1U);
    const nlohmann::json written = nlohmann::json::parse(*json::to_text(top[0]));
    const std::string storage = (root / ".tavik" / "storage").string();
    auto placeholder = [&](const std::string& name) {
        return nlohmann::json{{"rel_path", ".tavik/storage/" + name}, {"name", name}, {"kind", "dir"},
                              {"size", 0}, {"modified", nullptr}, {"abs_path", storage + "/" + name},
                              {"children", nlohmann::json::array()}};
    };
    const nlohmann::json expected = {
        {"rel_path", ".tavik/storage"}, {"name", "storage"}, {"kind", "dir"}, {"size", 0}, {"modified", nullptr},
        {"abs_path", storage},
        {"children",
         {placeholder("Prompts"), placeholder("Characters"), placeholder("Environments"), placeholder("Props")}}};
    EXPECT_EQ(written, expected);
    // Keys in their declared order, every one written.
    EXPECT_EQ(json::to_text(top[0])->rfind(R"({"rel_path":".tavik/storage","name":"storage","kind":"dir","size":0,)"
                                           R"("modified":null,"abs_path":)",
                                           0),
              0U);
}

TEST_F(ProjectHub, FilesComeBeforeFoldersEachByLowerCasedNameAndHiddenEntriesStayOut) {
    touch(root / "b.txt");
    touch(root / "A.txt");
    touch(root / "a" / "inner.txt", "12345");
    touch(root / ".hidden");
    touch(root / ".cache" / "x");
    touch(root / ".tavik" / "storage" / ".secret");
    const auto top = hub_tree(root);
    EXPECT_EQ(names(top), (Strings{"A.txt", "b.txt", "a", "storage"}));
    const HubNode& folder = top[2];
    EXPECT_EQ(folder.kind, "dir");
    EXPECT_EQ(folder.size, 0U);
    ASSERT_EQ(folder.children.size(), 1U);
    EXPECT_EQ(folder.children[0].rel_path, "a/inner.txt");
    EXPECT_EQ(folder.children[0].size, 5U);
    EXPECT_EQ(folder.children[0].abs_path, (root / "a" / "inner.txt").string());
    EXPECT_EQ(shelf(top).children.size(), 4U);  // the hidden storage file is not listed
}

TEST_F(ProjectHub, StorageFoldersBecomeTheirCategories) {
    const fs::path storage = root / ".tavik" / "storage";
    struct Case {
        const char* name;
        Strings folders;
        Strings files;
        Strings shelf_names;     // the shelf's children, in order
        std::string env_rel;     // the Environments node's rel_path
    };
    const std::vector<Case> cases = {
        {"Locations stands in for Environments, keeping its spelling", {"LOCATIONS", "prompts"}, {},
         {"Prompts", "Characters", "Environments", "Props"}, ".tavik/storage/LOCATIONS"},
        {"Environments wins over Locations, which stays behind", {"Environments", "Locations"}, {},
         {"Prompts", "Characters", "Environments", "Props", "Locations"}, ".tavik/storage/Environments"},
        {"a file named Props is no category", {"Extra"}, {"Props"},
         {"Prompts", "Characters", "Environments", "Props", "Props", "Extra"}, ".tavik/storage/Environments"},
    };
    for (const Case& c : cases) {
        fs::remove_all(storage);
        for (const auto& f : c.folders) fs::create_directories(storage / f);
        for (const auto& f : c.files) touch(storage / f);
        const auto top = hub_tree(root);
        const HubNode& s = shelf(top);
        EXPECT_EQ(names(s.children), c.shelf_names) << c.name;
        ASSERT_GE(s.children.size(), 4U);
        EXPECT_EQ(s.children[2].rel_path, c.env_rel) << c.name;
        if (std::string(c.name).starts_with("a file")) {
            EXPECT_EQ(s.children[3].modified, std::nullopt) << "the category is a placeholder";
            EXPECT_EQ(s.children[4].kind, "file");
        }
    }
}

TEST_F(ProjectHub, DepthLinksAndOldTimes) {
    fs::path deep = root;
    for (int level = 1; level <= 7; ++level) deep /= "d" + std::to_string(level);
    touch(deep / "too-deep.txt");
    fs::create_directories(root / "target");
    touch(root / "target" / "inside.txt");
    fs::create_symlink(root / "target", root / "link");
    touch(root / "ancient.txt");
    const struct utimbuf old_times {-1000, -1000};
    ASSERT_EQ(::utime((root / "ancient.txt").c_str(), &old_times), 0);

    const auto top = hub_tree(root);
    const HubNode* node = &top[0];
    EXPECT_EQ(names(top), (Strings{"ancient.txt", "link", "d1", "target", "storage"}));
    EXPECT_EQ(top[0].modified, std::nullopt);
    EXPECT_EQ(top[1].kind, "file");
    EXPECT_TRUE(top[1].children.empty());
    node = &top[2];
    for (int level = 2; level <= 7; ++level) {
        ASSERT_EQ(node->children.size(), 1U) << level;
        node = &node->children[0];
    }
    EXPECT_EQ(node->rel_path, "d1/d2/d3/d4/d5/d6/d7");
    EXPECT_TRUE(node->children.empty()) << "a folder seven levels down is not read";
}

TEST_F(ProjectHub, TheBudgetStopsTheWalkAtFiveThousandEntries) {
    for (int folder = 0; folder < 4; ++folder) {
        for (int i = 0; i < 1500; ++i) touch(root / ("f" + std::to_string(folder)) / ("e" + std::to_string(i)), "");
    }
    fs::create_directories(root / ".tavik" / "storage" / "Props");
    const auto top = hub_tree(root);
    const HubNode& s = shelf(top);
    // The shelf's Props folder is one listed entry; its other three are placeholders.
    const std::size_t placeholders = 3;
    EXPECT_EQ(count_listed(top), HUB_NODE_BUDGET + 1 + placeholders);
    EXPECT_EQ(s.children.size(), 4U);
    EXPECT_EQ(s.children[3].rel_path, ".tavik/storage/Props");
    EXPECT_FALSE(s.children[3].modified == std::nullopt) << "the storage folder was listed first";
}

class ProjectHubCommand : public ProjectHub {
protected:
    ipc::testing::FakeApp app;
    std::shared_ptr<state::app::AppState> main = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(main);
    ipc::CommandDispatcher dispatcher;

    void SetUp() override {
        ProjectHub::SetUp();
        state::manage_project_sessions(app.managed(), sessions);
        ASSERT_TRUE(register_commands(dispatcher));
    }
    void set_file_path(std::optional<std::string> path) {
        runtime::block_on([](state::app::AppState& s, std::optional<std::string> p) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(p);
        }(*main, std::move(path)));
    }
    std::string call() {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("project_hub_tree", nlohmann::json::object(), "main",
                                                              &app, recorder)));
        return ipc::testing::show(recorder.wait());
    }
};

TEST_F(ProjectHubCommand, AnswersTheTreeOfTheWindowsProjectFolderOrNothing) {
    EXPECT_EQ(call(), "json:[]");  // untitled
    set_file_path((root / "legacy.tavik").string());
    EXPECT_EQ(call(), "json:[]");  // a legacy single file has no folder
    set_file_path((root / ".tavik" / "project.tavik").string());
    touch(root / "clip.mov");
    const std::string answer = call();
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const auto tree = nlohmann::json::parse(answer.substr(5));
    ASSERT_EQ(tree.size(), 2U);
    EXPECT_EQ(tree[0]["rel_path"], "clip.mov");
    EXPECT_EQ(tree[1]["rel_path"], ".tavik/storage");
}

}  // namespace
}  // namespace tavik::commands::project_hub
