// Counting sequence and track headers whose unquoted names are not plain
// identifiers, and the bounds of the workspace scan.

#include "persistence/open/open_diagnostics.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(LegacyUnquotedNames, CountsOnlyUnquotedNamesThatAreNoIdentifiers) {
    struct Case {
        std::string_view source;
        std::uint32_t sequences;
        std::uint32_t tracks;
    };
    const Case cases[] = {
        {"sequence Main Edit {\n}", 1, 0},
        {"sequence \"Main Edit\" {\n}", 0, 0},
        {"sequence MainEdit {\n}", 0, 0},
        {"sequence {\n}", 0, 0},
        {"track Intro {\n}", 0, 0},
        {"track Intro Music {\n}", 0, 1},
        {"track 2nd-pass {}\ntrack a-b\n", 0, 2},
        {"track Ünïcode_名前 {}", 0, 0},
        {"track _9 {}", 0, 0},
        {"name: \"sequence Main Edit {\"\n", 0, 0},
        {"// sequence Main Edit {\nsequence Real One {", 1, 0},
        {"x: \"a \\\" sequence Main Edit\"", 0, 0},
        {"gap: 1 sequence: 2", 1, 0},
        {"sequences Main Edit {}\nsubtrack A B {}", 0, 0},
        {"sequence", 0, 0},
        {"track  \n\t ", 0, 0},
        {"/ sequence A B {} //", 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_legacy_unquoted_names_in_source(c.source), std::make_pair(c.sequences, c.tracks))
            << c.source;
    }
}

TEST(LegacyUnquotedNames, ScanSkipsLargeFilesWrongExtensionsAndMissingFolders) {
    test::ScratchDir dir("legacy-names");
    const fs::path sidecar = dir.path() / ".tavik";
    EXPECT_EQ(scan_workspace(sidecar), LegacyUnquotedNameCounts{});

    write_all(sidecar / "project.tavik", "project {}\ninclude \"sequences/a.tavik\"\n");
    write_all(sidecar / "media" / "index.tavik", "track Media Bin {}\n");
    write_all(sidecar / "sequences" / "a.tavik", "sequence Main Edit {}\n");
    write_all(sidecar / "sequences" / "b.TAVIK", "sequence Not Read {}\n");
    std::string big = "sequence Big One {}\n";
    big.resize(5u * 1024u * 1024u, ' ');
    write_all(sidecar / "sequences" / "big.tavik", big);
    write_all(sidecar / "sequences" / "latin1.tavik", "sequence Caf\xe9 Bar {}\n");
    EXPECT_EQ(scan_workspace(sidecar), (LegacyUnquotedNameCounts{1, 1, false, 0}));
}

}  // namespace
}  // namespace tavik::commands::project
