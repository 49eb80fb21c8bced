// The generated command table against its source, the registration list.

#include "ipc/command_table.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/front_window.hpp"

namespace tavik::ipc {
namespace {

struct ListEntry {
    std::string path, name, mode, owner, condition;
    bool compiled = false;
};

// An independent reading of commands.tsv: the conditions it declares and
// every entry, with whether this build compiles it.
std::vector<ListEntry> read_list() {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/../../src/ipc/commands.tsv");
    EXPECT_TRUE(in) << "cannot open the registration list";
    std::map<std::string, bool> holds;
    std::vector<ListEntry> entries;
    std::string line;
    auto split = [](const std::string& s, char sep) {
        std::vector<std::string> out;
        std::stringstream ss(s);
        for (std::string part; std::getline(ss, part, sep);) out.push_back(part);
        return out;
    };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto cols = split(line, '\t');
        if (cols[0] == "@condition") {
            holds[cols[1]] = cols[2] == "yes";
            continue;
        }
        if (cols[0] == "path") continue;
        EXPECT_EQ(cols.size(), 8u) << line;
        ListEntry e{cols[0], cols[0].substr(cols[0].rfind("::") + 2), cols[1], cols[2], cols[3]};
        e.compiled = true;
        bool negate = false;
        for (const auto& word : split(e.condition, ' ')) {
            if (word == "-") break;
            if (word == "not") {
                negate = true;
                continue;
            }
            EXPECT_TRUE(holds.contains(word)) << word;
            e.compiled = e.compiled && (holds[word] != negate);
            negate = false;
        }
        entries.push_back(e);
    }
    return entries;
}

TEST(CommandTable, MatchesTheRegistrationList) {
    const auto entries = read_list();
    std::vector<const ListEntry*> compiled;
    for (const auto& e : entries) {
        if (e.compiled) compiled.push_back(&e);
    }
    // The list's figures: 746 entries, of which this build compiles 738
    // commands, 661 asynchronous and 77 synchronous.
    EXPECT_EQ(entries.size(), 746u);
    ASSERT_EQ(compiled.size(), 738u);
    ASSERT_EQ(compiled_commands().size(), compiled.size());
    std::size_t sync = 0;
    for (std::size_t i = 0; i < compiled.size(); ++i) {
        const CommandEntry& got = compiled_commands()[i];
        const ListEntry& want = *compiled[i];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.path, want.path);
        EXPECT_EQ(got.owner, want.owner);
        EXPECT_EQ(got.mode == CommandMode::sync ? "sync" : "async", want.mode) << want.name;
        sync += got.mode == CommandMode::sync;
        // Every compiled name is found, and finds its own entry.
        EXPECT_EQ(find_command(want.name), &got) << want.name;
        EXPECT_EQ(command_index(got), i);
    }
    EXPECT_EQ(sync, 77u);
}

TEST(CommandTable, FindsOnlyExactCompiledNames) {
    struct Case {
        std::string name;
        const char* path;  // nullptr: not found
    };
    const Case cases[] = {
        {"undo", "commands::sequence_undo::undo"},
        {"Undo", nullptr},
        {"undo ", nullptr},
        {" undo", nullptr},
        {"und", nullptr},
        {"undo_", nullptr},
        {std::string("undo\0", 5), nullptr},
        {"", nullptr},
        {"commands::sequence_undo::undo", nullptr},
        {"plugin:window|close", nullptr},
        // The name that occurs twice in the list: the native monitor entry wins.
        {"update_caption_selection",
         "commands::metal_preview::caption_selection::update_caption_selection"},
        // Entries this build does not compile.
        {"get_app_debug_info", nullptr},
        {"get_ffmpeg_process_count", nullptr},
        {"debug_render_program_snapshot", nullptr},
        {"get_media_stream_origin", nullptr},
        {"agent_turn_begin_cmd", "commands::agent_tools::agent_turn_begin_cmd"},
        {std::string(49, 'a'), nullptr},
        {"g\xc3\xa9t_sequence", nullptr},
    };
    for (const auto& c : cases) {
        const CommandEntry* entry = find_command(c.name);
        if (c.path == nullptr) {
            EXPECT_EQ(entry, nullptr) << '"' << c.name << '"';
        } else {
            ASSERT_NE(entry, nullptr) << c.name;
            EXPECT_EQ(entry->path, c.path);
        }
    }
}

TEST(FrontWindowCommands, AreTheMonitorAndScrubEntriesOfTheList) {
    std::set<std::string> want;
    for (const auto& e : read_list()) {
        if (e.path.starts_with("commands::metal_preview::") ||
            e.path.starts_with("commands::scrub::")) {
            want.insert(e.name);
        }
    }
    EXPECT_EQ(want.size(), 52u);
    std::set<std::string> got(front_window_commands().begin(), front_window_commands().end());
    EXPECT_EQ(got, want);
    // Source-monitor scrubbing is not gated.
    EXPECT_FALSE(got.contains("scrub_source_frame"));
    EXPECT_FALSE(got.contains("invalidate_source_scrub_cache"));
}

TEST(FrontWindowCommands, ReadTheListTextLineByLine) {
    const std::string text =
        "tavik_command_handlers![\n"
        "    tavik::commands::scrub::scrub_frame,\n"
        "  [debug, native_preview]  \n"
        "\ttavik::commands::metal_preview::program::snapshot::debug_capture_program_png,,  \r\n"
        "    tavik::commands::source_scrub::scrub_source_frame,\n"
        "    tavik::commands::scrubber::not_this_one,\n"
        "tavik::commands::metal_preview::last_line_without_newline";
    const auto names = front_window_commands_from(text);
    const std::set<std::string> got(names.begin(), names.end());
    EXPECT_EQ(got, (std::set<std::string>{"scrub_frame", "debug_capture_program_png",
                                          "last_line_without_newline"}));
}

}  // namespace
}  // namespace tavik::ipc
