#include "ipc/command_rows.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ipc/command_table.hpp"

namespace tavik::ipc {
namespace {

// Every row is a compiled command of the same mode, declared once, with
// keys in lower camel case.
TEST(CommandRows, EveryRowIsACompiledCommandOfTheSameMode) {
    std::set<std::string_view> names;
    std::size_t sync = 0;
    for (const CommandRow& row : command_rows()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " is declared twice";
        const CommandEntry* entry = find_command(row.name);
        ASSERT_NE(entry, nullptr) << row.name;
        EXPECT_EQ(entry->mode, row.mode) << row.name;
        sync += row.mode == CommandMode::sync;
        std::set<std::string_view> keys;
        for (const ArgSpec& arg : row.args()) {
            EXPECT_TRUE(keys.insert(arg.key).second) << row.name << " reads " << arg.key << " twice";
            EXPECT_EQ(arg.key.find('_'), std::string_view::npos) << row.name << " " << arg.key;
            const bool typed = arg.kind == ArgKind::record || arg.kind == ArgKind::managed;
            EXPECT_EQ(typed, !arg.type.empty()) << row.name << " " << arg.key;
        }
        EXPECT_EQ(find_row(row.name), &row);
    }
    // 40 + 30 synchronous, 4 + 19 + 14 + 3 + 4 + 8 + 1 + 4 (undo history)
    // + 3 (graphic edits) + 3 (timeline text) + 1 (notification) + 1 (speed-ramp preview)
    // + 3 (server project identity) + 5 (canvas history) + 2 (XMEML interchange)
    // + 2 (OpenTimelineIO interchange) + 2 (workspace detection)
    // + 1 (session resume) + 2 (fork and relocation) + 3 (local creation)
    // + 1 (project save) + 1 (reload from disk) + 8 (project list) + 1 (Save a Copy)
    // + 1 (AI studio graph write) + 1 (project hub) + 3 (onboarding sample)
    // + 4 (session workspace) + 3 (closing a project)
    // + 6 (project windows and the parked project) + 2 (server settings)
    // + 4 (server reachability, avatar, admin dashboard)
    // + 7 (sign-in) + 12 (account services) + 2 (feedback)
    // + 4 (media in the project folder: import, card, watcher)
    // + 5 (media in the project folder: copy, describe, scan, references, relink)
    // + 5 (project folder paths, moves and bins)
    // + 3 (auto-save preferences) + 3 (recovery from an auto-save)
    // + 3 (migration discovery and bulk migration) + 1 (split entry repair)
    // + 2 (legacy conversion) + 14 (project storage) + 7 (project trash)
    // + 1 (joining the live collaboration session) + 12 (generation tasks and
    // catalogue) + 14 (server projects, channels, prompt services) + 1 (synced
    // personal projects) + 1 (sample peak) + 2 (clip loudness, loudness
    // stream) + 5 (waveforms, PCM proxies, speech-to-text audio) + 24 (team
    // administration, sharing, proposals, the ShotGrid bridge, farm and model
    // settings) + 3 (agent jobs) + 5 (generation sessions) + 1 (text audit)
    // + 2 (runtime cache preferences and clearing) + 6 (program cache
    // warming, scrub cache restore, segment cache status) + 7 (program
    // playback) + 1 (the recommendation frame upload) + 3 (the dragged
    // picture offer, the describe proxy, the catalogue status) + 13 (media
    // bins, removal and relinking) + 3 (media import, bin thumbnails, media
    // status) + 7 (folder imports, image sequences and media names) + 1 (point
    // tracking in a graphic) + 2 (media embedding status and prewarm) + 3
    // (indexing, speech segments, scene changes) + 1 (project sync state) +
    // 25 (creative assets, spaces, prompt nodes, My Library) + 8 (generation
    // uploads and model capabilities, crop sketches, masks, reference fits)
    // + 14 (AI studio media files, result recovery, trims, conversions,
    // snapshots, SVG sources, pins, variations, generation copies and
    // downloads) + 1 (connector install) + 2 (project sync flush and
    // activation) + 4 (the partner render farm) + 3 (face identity) + 8
    // (MCP connector status, sign-in, accounts, tools and calls) + 5 (agent
    // client tools and their results, applied changes, look sheets, local
    // documents) + 3 (Dreamina device sign-in start and poll, connector
    // balances) + 1 (local agent status) + 6 (agent turns, checkpoints and
    // context snapshots, the edit removal preview) + 1 (the personal
    // project copy's status) + 4 (collaboration media up and down, the
    // synced originals, the font retry) + 7 (edits applied from the page,
    // the project source, branch files, diffs and the pending branch, shell
    // review, read-only tools) + 21 (hosted chat turns, sessions, memory,
    // cards, chat media and its copies, attachments, frames, job cancel) +
    // 44 (shared team projects, members, team administration, team
    // workspace creation, published files and their trash) + 7 (local agent
    // install, sign-in and out, its code, looks, and AI studio stills on the
    // subscription)
    EXPECT_EQ(command_rows().size(), 603u);
    EXPECT_EQ(sync, 71u);
    EXPECT_EQ(find_row("confirm_app_quit"), nullptr);
    EXPECT_EQ(find_row("Open_project"), nullptr);
}

}  // namespace
}  // namespace tavik::ipc
