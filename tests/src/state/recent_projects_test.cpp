#include "state/recent_projects.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::state::recent_projects {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> paths_of(const std::vector<RecentProject>& entries) {
    std::vector<std::string> out;
    for (const RecentProject& e : entries) out.push_back(e.path);
    return out;
}

class RecentProjects : public ::testing::Test {
protected:
    test::ScratchDir scratch{"recents"};
    fs::path data = scratch.path() / "data";
    fs::path file = data / FILE_NAME;

    void add(const std::string& path, const std::string& name = "P", bool linked = false) {
        runtime::block_on(add_to_recents(data, path, name, linked));
    }
};

TEST(RecentProjectsKeys, CanonicalPathIsTextual) {
    EXPECT_EQ(canonical_path("/p/a/"), "/p/a");
    EXPECT_EQ(canonical_path("a//"), "a");
    EXPECT_EQ(canonical_path("/"), "/");
    EXPECT_EQ(canonical_path("///"), "///");
    EXPECT_EQ(canonical_path(""), "");
    EXPECT_EQ(canonical_path("/P/../a"), "/P/../a");
}

TEST_F(RecentProjects, ClassifiesByFolderOrExtension) {
    fs::create_directories(scratch.path() / "folder.tavikproj");
    EXPECT_EQ(classify_path(scratch.path() / "folder.tavikproj"), RecentProjectKind::Workspace);
    EXPECT_EQ(classify_path(scratch.path() / "x.tavik"), RecentProjectKind::LegacyTavik);
    EXPECT_EQ(classify_path(scratch.path() / "x.tavikproj"), RecentProjectKind::LegacyTavikproj);
    EXPECT_EQ(classify_path(scratch.path() / "x.TAVIK"), std::nullopt);
    EXPECT_EQ(classify_path(scratch.path() / ".tavik"), std::nullopt);
    EXPECT_EQ(classify_path(scratch.path() / "plain"), std::nullopt);
}

TEST_F(RecentProjects, FirstAddWritesTheFileForm) {
    EXPECT_TRUE(load_recents(data).empty());
    EXPECT_FALSE(fs::exists(file));
    const fs::path project = scratch.path() / "Trailer";
    fs::create_directories(project);
    add(project.string() + "/", "Trailer", true);

    const auto entries = load_recents(data);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].path, project.string());
    EXPECT_EQ(entries[0].name, "Trailer");
    EXPECT_TRUE(entries[0].server_linked);
    EXPECT_EQ(entries[0].kind, RecentProjectKind::Workspace);
    EXPECT_TRUE(entries[0].available);

    // Key order, null members, two-space indentation and no final newline,
    // as python's reader sees the file.
    const std::string script =
        "import json,sys; t=open(sys.argv[1]).read(); e=json.loads(t)['projects'][0]; "
        "print(list(e.keys()), e['project_id'], e['last_opened'].endswith('Z'), t.endswith('\\n'), "
        "t.startswith('{\\n  \"projects\": [\\n    {'))";
    const auto seen = test::shell_output("python3 -c " + test::shell_quote(script) + " " +
                                         test::shell_quote(file.string()));
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen,
              "['project_id', 'path', 'name', 'last_opened', 'server_linked', 'kind', 'available'] None True "
              "False True\n");
}

TEST_F(RecentProjects, KeepsTheTenNewestAndMovesRepeatsToTheTop) {
    for (int i = 0; i < 11; ++i) add("/p/" + std::to_string(i));
    auto entries = load_recents(data);
    ASSERT_EQ(entries.size(), MAX_RECENTS);
    EXPECT_EQ(entries.front().path, "/p/10");
    EXPECT_EQ(entries.back().path, "/p/1");

    add("/p/5/", "Renamed");
    entries = load_recents(data);
    ASSERT_EQ(entries.size(), MAX_RECENTS);
    EXPECT_EQ(entries.front().path, "/p/5");
    EXPECT_EQ(entries.front().name, "Renamed");
    EXPECT_FALSE(entries.front().available);  // no such folder
    EXPECT_EQ(entries[1].path, "/p/10");

    add("/P/5");  // letter case is not merged
    EXPECT_EQ(paths_of(load_recents(data)).at(1), "/p/5");
}

TEST_F(RecentProjects, ALongerFileIsReadWholeAndCutAtTheNextAdd) {
    fs::create_directories(data);
    std::string text = "{\"projects\":[";
    for (int i = 0; i < 12; ++i) {
        if (i > 0) text += ",";
        text += "{\"path\":\"/old/" + std::to_string(i) + "\",\"name\":\"n\",\"last_opened\":\"2026-01-01T00:00:00+02:00\"}";
    }
    text += "]}";
    write_file(file, text);
    auto entries = load_recents(data);
    ASSERT_EQ(entries.size(), 12U);
    EXPECT_FALSE(entries[0].server_linked);
    EXPECT_TRUE(entries[0].available);
    EXPECT_EQ(entries[0].kind, std::nullopt);

    add("/new");
    entries = load_recents(data);
    ASSERT_EQ(entries.size(), 10U);
    EXPECT_EQ(entries[0].path, "/new");
    EXPECT_EQ(entries[9].path, "/old/8");
}

TEST_F(RecentProjects, AnInvalidFileReadsAsItsLeftoverCopyOrEmpty) {
    fs::create_directories(data);
    const std::string bad =
        R"({"projects":[{"path":"/a","name":"a","last_opened":"2026-01-01T00:00:00Z","kind":"legacy"}]})";
    write_file(file, bad);
    EXPECT_TRUE(load_recents(data).empty());
    EXPECT_EQ(read_file(file), bad);  // left for the next write to replace

    // A copy of a writer that is gone (no such process) holds a good list.
    const fs::path copy = file.string() + ".tmp.4294967000";
    write_file(copy, R"({"projects":[{"path":"/b","name":"b","last_opened":"2026-01-01T00:00:00Z"}]})");
    const auto entries = load_recents(data);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].path, "/b");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(paths_of(load_recents(data)), std::vector<std::string>{"/b"});
}

TEST_F(RecentProjects, NoDataFolderIsAnError) {
    const fs::path shared = scratch.path() / "shared";
    fs::create_directories(shared / "tavik");
    ::chmod((shared / "tavik").c_str(), 0777);
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", shared.c_str(), 1);
    auto dir = instance_data_dir(nullptr);
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    ASSERT_FALSE(dir);
    EXPECT_TRUE(dir.error().starts_with("Failed to resolve app data dir: ")) << dir.error();
}

TEST_F(RecentProjects, RemoveMatchesTheFolderByAnyOfItsSpellings) {
    const fs::path project = scratch.path() / "Cut";
    fs::create_directories(project / ".tavik");
    fs::create_directory_symlink(project, scratch.path() / "Cut link");
    struct Case {
        std::string stored;
        std::string asked;
        bool removed;
    };
    const Case cases[] = {
        {project.string(), (project / ".tavik" / "project.tavik").string(), true},  // the entry file
        {project.string() + "/", project.string(), true},                             // a trailing separator
        {project.string(), (scratch.path() / "Cut link").string(), true},            // a link to it
        {project.string(), (scratch.path() / "Other").string(), false},
        {"/gone/p", "/gone/p//", true},  // not on disk: compared by components
    };
    for (const Case& c : cases) {
        fs::remove_all(data);
        add(c.stored);
        add("/kept");
        const std::string before = read_file(file);
        EXPECT_EQ(runtime::block_on(remove_recent(data, c.asked)), c.removed) << c.asked;
        if (c.removed) {
            EXPECT_EQ(paths_of(load_recents(data)), std::vector<std::string>{"/kept"}) << c.asked;
        } else {
            EXPECT_EQ(read_file(file), before) << c.asked;
        }
    }
}

TEST_F(RecentProjects, RenameRepointsEntriesInPlaceAndWritesOnlyOnAMatch) {
    add("/films/a", "A", true);
    add("/films/b", "B");
    auto before = load_recents(data);
    runtime::block_on(rename_recent(data, "/films/a/", "/films/a2", "A2"));
    auto after = load_recents(data);
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(after[1].path, "/films/a2");
    EXPECT_EQ(after[1].name, "A2");
    EXPECT_EQ(after[1].last_opened, before[1].last_opened);
    EXPECT_TRUE(after[1].server_linked);
    EXPECT_EQ(after[0], before[0]);

    // No match: the file is not even rewritten (a write would drop this
    // unknown key).
    std::string text = read_file(file);
    text.insert(1, "\"extra\": 1,");
    write_file(file, text);
    runtime::block_on(rename_recent(data, "/films/none", "/x", "X"));
    EXPECT_EQ(read_file(file), text);
}

TEST_F(RecentProjects, ClearWritesAnEmptyListEvenWithoutAFile) {
    runtime::block_on(clear_recents(data));
    EXPECT_EQ(read_file(file), "{\n  \"projects\": []\n}");
    add("/a");
    runtime::block_on(clear_recents(data));
    EXPECT_TRUE(load_recents(data).empty());
}

}  // namespace
}  // namespace tavik::state::recent_projects
