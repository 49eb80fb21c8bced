#include "persistence/convert/bulk_migration_discovery.hpp"

#include <unistd.h>

#include <map>

#include "src/commands/project/migration_fixture.hpp"

namespace tavik::commands::project {
namespace {

using namespace testing;

constexpr const char* kLegacyText = "project {\n    width: 1920\n    height: 1080\n\n    fps: 29.97\n}\n";

class Discovery : public MigrationFixture {
protected:
    // The candidates by path below the scratch folder: "status kind id issue".
    std::map<std::string, std::string> discover(const std::vector<fs::path>& roots) {
        Json paths = Json::array();
        for (const auto& root : roots) paths.push_back(root.string());
        const Json answer = ok("discover_project_migrations", {{"roots", paths}});
        std::map<std::string, std::string> out;
        const std::string base = fs::canonical(scratch()).string() + "/";
        std::string previous;
        for (const auto& candidate : answer) {
            const std::string path = candidate["sourcePath"].get<std::string>();
            EXPECT_LT(previous, path) << "sorted by sourcePath";
            previous = path;
            std::string line = candidate["status"].get<std::string>() + " " + candidate["kind"].get<std::string>();
            if (!candidate["projectId"].is_null()) line += " " + candidate["projectId"].get<std::string>();
            if (!candidate["issue"].is_null()) line += " | " + candidate["issue"].get<std::string>();
            out[path.substr(path.starts_with(base) ? base.size() : 0)] = line;
        }
        return out;
    }
};

TEST_F(Discovery, FindsWorkspacesAndLegacyFilesAndJudgesEach) {
    const fs::path roots = scratch() / "roots";
    make_workspace(roots / "Alpha", "Alpha");
    write(roots / "Alpha" / ".tavik" / "inner.tavik", kLegacyText);  // inside a workspace: never
    make_workspace(roots / "Alpha" / "Nested", "Nested");          // inside a workspace: not entered
    write(roots / "legacy" / "old.tavik", kLegacyText);
    write(roots / "legacy" / "broken.tavikproj", "{not json");
    write(roots / "legacy" / "LOUD.TAVIK", kLegacyText);
    write(roots / "legacy" / "readme.txt", "hi");
    for (const char* skipped : {"node_modules", ".git", "target"}) {
        write(roots / "deps" / skipped / "pkg.tavik", kLegacyText);
    }
    fs::create_directories(roots / "Damaged" / ".tavik");
    write(roots / "Damaged" / ".tavik" / "project.tavik", "project {{{ not the language");
    const std::string known = "6f1f7a52-3c1b-4c55-9a8e-0d2f4b6c8e10";
    const fs::path registered = make_workspace(roots / "Registered", "Registered");
    set_project_id(registered, "Registered", known);
    register_at(known, "Registered", registered);
    const fs::path disagreeing = make_workspace(roots / "Disagreeing", "Disagreeing");
    register_at("11111111-2222-4333-8444-555555555555", "Disagreeing", disagreeing);
    set_project_id(disagreeing, "Disagreeing", "22222222-2222-4333-8444-555555555555");
    const fs::path elsewhere = make_workspace(roots / "Elsewhere", "Elsewhere");
    set_project_id(elsewhere, "Elsewhere", known);  // the catalogue has it at Registered
    const fs::path own = make_workspace(roots / "Own", "Own");
    set_project_id(own, "Own", "33333333-2222-4333-8444-555555555555");
    fs::create_directory_symlink(roots / "Alpha", roots / "link-to-alpha");
    fs::create_symlink(roots / "legacy" / "old.tavik", roots / "link.tavik");

    auto found = discover({roots, roots / "Alpha" / ".tavik" / "project.tavik"});
    const std::map<std::string, std::string> expected = {
        {"roots/Disagreeing", "invalid workspace | workspace path and catalog identities disagree"},
        {"roots/Elsewhere", "invalid workspace | project identity is already registered at " + registered.string()},
        {"roots/Own", "ready workspace 33333333-2222-4333-8444-555555555555"},
        {"roots/Registered", "already-migrated workspace " + known},
        {"roots/legacy/old.tavik", "ready legacy-tavik"},
    };
    for (const auto& [path, line] : expected) EXPECT_EQ(found[path], line) << path;
    // A workspace loads as opening it would, which gives it an id of its own.
    EXPECT_TRUE(found["roots/Alpha"].starts_with("ready workspace")) << found["roots/Alpha"];
    ASSERT_TRUE(found.contains("roots/Damaged"));
    EXPECT_TRUE(found["roots/Damaged"].starts_with("invalid workspace | Project corrupted: ")) << found["roots/Damaged"];
    ASSERT_TRUE(found.contains("roots/legacy/broken.tavikproj"));
    EXPECT_TRUE(found["roots/legacy/broken.tavikproj"].starts_with("invalid legacy-tavikproj | "));
    EXPECT_EQ(found.size(), expected.size() + 3) << "skipped folders, links, upper case and nested projects";
}

TEST_F(Discovery, RootsThatCannotBeInspectedFailTheWholeWalk) {
    const fs::path missing = scratch() / "nowhere";
    const std::string refusal = refused("discover_project_migrations", {{"roots", {missing.string()}}});
    EXPECT_TRUE(refusal.starts_with("Io: inspect migration root " + missing.string() + ": ")) << refusal;
    EXPECT_EQ(ok("discover_project_migrations", {{"roots", Json::array()}}), Json::array());
    // A root given as a link yields nothing.
    make_workspace(scratch() / "real", "Real");
    fs::create_directory_symlink(scratch() / "real", scratch() / "alias");
    EXPECT_EQ(ok("discover_project_migrations", {{"roots", {(scratch() / "alias").string()}}}), Json::array());
    // A root named like a skipped folder is still scanned.
    write(scratch() / "node_modules" / "x.tavik", kLegacyText);
    EXPECT_EQ(discover({scratch() / "node_modules"}).size(), 1u);
}

TEST_F(Discovery, TheWalkIsBoundedByEntriesAndCandidates) {
    const fs::path root = scratch() / "many";
    for (int i = 0; i < 3; ++i) write(root / ("f" + std::to_string(i)) / "p.tavik", kLegacyText);
    // root + three folders = four paths taken.
    EXPECT_TRUE(discover_paths({root}, {4, 10}));
    auto over = discover_paths({root}, {3, 10});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), "IO error: project discovery exceeded 3 filesystem entries");
    EXPECT_TRUE(discover_paths({root}, {10, 3}));
    // At the cap any further hit fails, even one already found.
    // The last root is walked first: the file root comes after all three.
    auto dup = discover_paths({root / "f0" / "p.tavik", root}, {10, 3});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "IO error: project discovery exceeds 3 candidates");
    EXPECT_EQ(kDiscoveryEntryLimit, 100000u);
    EXPECT_EQ(kDiscoveryCandidateLimit, 10000u);
}

TEST_F(Discovery, AnUnreadableFolderFailsTheWalk) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const fs::path locked = scratch() / "tree" / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::none);
    const std::string refusal = refused("discover_project_migrations", {{"roots", {(scratch() / "tree").string()}}});
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(refusal.starts_with("Io: scan " + locked.string() + ": ")) << refusal;
}

}  // namespace
}  // namespace tavik::commands::project
