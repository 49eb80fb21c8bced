#include "state/auto_save.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace tavik::state {
namespace {

using namespace std::chrono_literals;
using Op = std::function<runtime::Task<void>(DirtyFiles&)>;

const utils::Uuid kSeqA = *utils::Uuid::parse("6f1c1c58-7a63-4d4b-9a56-0d1f8a7f0a01");
const utils::Uuid kSeqB = *utils::Uuid::parse("6f1c1c58-7a63-4d4b-9a56-0d1f8a7f0a02");

Op mark_sequence(utils::Uuid id) {
    return [id](DirtyFiles& d) { return d.mark_sequence(id); };
}
const Op kMarkMediaIndex = [](DirtyFiles& d) { return d.mark_media_index(); };
const Op kMarkHeader = [](DirtyFiles& d) { return d.mark_project_header(); };
const Op kMarkMeta = [](DirtyFiles& d) { return d.mark_meta(); };
const Op kClear = [](DirtyFiles& d) { return d.clear(); };

TEST(DirtyFiles, RecordsMarksAndClears) {
    struct Case {
        const char* name;
        std::vector<Op> ops;
        DirtyFiles::Marks expected;  // last_edit: only whether it is set
        bool edited;
    };
    using Marks = DirtyFiles::Marks;
    const Case cases[] = {
        {"fresh", {}, Marks{}, false},
        {"same sequence twice", {mark_sequence(kSeqA), mark_sequence(kSeqA)},
         Marks{.sequences = {kSeqA}}, true},
        {"two sequences", {mark_sequence(kSeqB), mark_sequence(kSeqA)},
         Marks{.sequences = {kSeqA, kSeqB}}, true},
        {"media index", {kMarkMediaIndex}, Marks{.media_index = true}, true},
        {"header", {kMarkHeader}, Marks{.project_header = true}, true},
        {"meta", {kMarkMeta}, Marks{.meta = true}, true},
        {"clear keeps the edit time",
         {mark_sequence(kSeqA), kMarkMediaIndex, kMarkHeader, kMarkMeta, kClear}, Marks{}, true},
        {"marks after a clear", {kMarkMeta, kClear, kMarkHeader}, Marks{.project_header = true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirtyFiles dirty;
        auto before = std::chrono::system_clock::now();
        for (const auto& op : c.ops) runtime::block_on(op(dirty));
        auto after = std::chrono::system_clock::now();

        auto marks = runtime::block_on(dirty.marks());
        auto last_edit = runtime::block_on(dirty.last_edit());
        EXPECT_EQ(last_edit, marks.last_edit);
        ASSERT_EQ(last_edit.has_value(), c.edited);
        if (last_edit) {
            EXPECT_GE(*last_edit, before);
            EXPECT_LE(*last_edit, after);
        }
        marks.last_edit.reset();
        EXPECT_EQ(marks, c.expected);
    }
}

TEST(DirtyFiles, ClearLeavesTheTimeOfTheLastMark) {
    DirtyFiles dirty;
    runtime::block_on(dirty.mark_meta());
    auto marked = runtime::block_on(dirty.last_edit());
    std::this_thread::sleep_for(5ms);
    runtime::block_on(dirty.clear());
    EXPECT_EQ(runtime::block_on(dirty.last_edit()), marked);
}

TEST(DirtyFiles, ClearCapturedKeepsMarksMadeAfterTheCapture) {
    struct Case {
        const char* name;
        std::vector<Op> before;  // made before the capture
        std::vector<Op> after;   // made while the save writes
        DirtyFiles::Marks left;
    };
    using Marks = DirtyFiles::Marks;
    const Case cases[] = {
        {"everything captured", {mark_sequence(kSeqA), kMarkMediaIndex, kMarkHeader, kMarkMeta}, {}, Marks{}},
        {"a new sequence stays", {mark_sequence(kSeqA)}, {mark_sequence(kSeqB)}, Marks{.sequences = {kSeqB}}},
        {"a sequence marked again stays", {mark_sequence(kSeqA), mark_sequence(kSeqB)}, {mark_sequence(kSeqA)},
         Marks{.sequences = {kSeqA}}},
        {"a flag marked again stays", {kMarkMediaIndex, kMarkMeta}, {kMarkMediaIndex},
         Marks{.media_index = true}},
        {"a flag not captured stays", {kMarkMeta}, {kMarkHeader}, Marks{.project_header = true}},
        {"a full clear meanwhile, then a mark", {mark_sequence(kSeqA)}, {kClear, mark_sequence(kSeqA)},
         Marks{.sequences = {kSeqA}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirtyFiles dirty;
        for (const auto& op : c.before) runtime::block_on(op(dirty));
        auto captured = runtime::block_on(dirty.capture());
        for (const auto& op : c.after) runtime::block_on(op(dirty));
        runtime::block_on(dirty.clear_captured(captured));
        auto marks = runtime::block_on(dirty.marks());
        marks.last_edit.reset();
        EXPECT_EQ(marks, c.left);
    }
}

TEST(DirtyFiles, EditedWakesOncePerMarkAndRemembersAnUnwaitedOne) {
    DirtyFiles dirty;
    auto wait_edited = [&] {
        return asio::co_spawn(runtime::async_pool(), dirty.edited(), asio::use_future);
    };

    // A mark made while nobody waits: the next wait returns at once.
    runtime::block_on(dirty.mark_sequence(kSeqA));
    EXPECT_EQ(wait_edited().wait_for(10s), std::future_status::ready);

    // That wake-up is used up: the next wait lasts until the next mark.
    auto waiting = wait_edited();
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    runtime::block_on(dirty.mark_project_header());
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tavik::state
