// When save-on-edit saves and checkpoints, for runs of edits: a table of
// edit times against the save and checkpoint times they lead to.

#include "persistence/auto_save/edit_bursts.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::commands::auto_save {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

struct Burst {
    std::string name;
    std::vector<Ms> edits;
    Ms until;
    std::vector<Ms> saves;
    std::vector<Ms> checkpoints;
};

// Steps through time a millisecond at a time, serving due deadlines before
// the edit made at the same moment, as the task does.
void run(const Burst& burst) {
    EditBursts bursts;
    std::vector<Ms> saves, checkpoints;
    std::size_t next = 0;
    for (Ms t{0}; t <= burst.until; t += 1ms) {
        const EditBursts::TimePoint now{t};
        if (bursts.checkpoint_due(now)) {
            bursts.close_checkpoint();
            checkpoints.push_back(t);
        }
        if (bursts.save_due(now)) {
            bursts.close_save();
            saves.push_back(t);
        }
        while (next < burst.edits.size() && burst.edits[next] == t) {
            bursts.edit(now);
            ++next;
        }
    }
    EXPECT_EQ(saves, burst.saves) << burst.name;
    EXPECT_EQ(checkpoints, burst.checkpoints) << burst.name;
}

std::vector<Ms> every(Ms step, Ms from, Ms to) {
    std::vector<Ms> out;
    for (Ms t = from; t <= to; t += step) out.push_back(t);
    return out;
}

std::vector<Ms> with(std::vector<Ms> times, Ms last) {
    times.push_back(last);
    return times;
}

TEST(EditBursts, RunsOfEditsAgainstSaveAndCheckpointTimes) {
    const std::vector<Burst> cases = {
        {"a lone edit", {0ms}, 3000ms, {1500ms}, {80ms}},
        {"two edits inside the quiet time", {0ms, 50ms}, 3000ms, {1550ms}, {130ms}},
        // Every 50 ms for 2 s: a checkpoint every 250 ms (the cap), one
        // save 1.5 s after the last edit.
        {"edits every 50 ms for 2 s", every(50ms, 0ms, 2000ms), 4000ms, {3500ms}, with(every(250ms, 250ms, 2000ms), 2080ms)},
        // Every second for 30 s: the 10 s cap saves every 10 s.
        {"edits every second for 30 s",
         every(1000ms, 0ms, 30000ms),
         33000ms,
         {10000ms, 20000ms, 30000ms, 31500ms},
         every(1000ms, 80ms, 30080ms)},
        {"no edits", {}, 3000ms, {}, {}},
    };
    for (const Burst& burst : cases) run(burst);
}

TEST(EditBursts, AFailedCheckpointComesBackASecondLaterOutsideAnyBurst) {
    EditBursts bursts;
    bursts.edit(EditBursts::TimePoint{0ms});
    bursts.close_checkpoint();
    bursts.retry_checkpoint(EditBursts::TimePoint{80ms});
    EXPECT_EQ(bursts.checkpoint_deadline(), EditBursts::TimePoint{1080ms});
    // The next edit opens a burst of its own: its cap counts from that edit.
    bursts.edit(EditBursts::TimePoint{500ms});
    EXPECT_EQ(bursts.checkpoint_deadline(), EditBursts::TimePoint{580ms});
    EXPECT_EQ(bursts.next_deadline(), EditBursts::TimePoint{580ms});
}

}  // namespace
}  // namespace tavik::commands::auto_save
