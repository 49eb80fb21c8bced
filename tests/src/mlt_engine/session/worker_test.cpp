#include "mlt_engine/session/worker.hpp"

#include <deque>

#include <gtest/gtest.h>

#include "mlt_engine/session/playback_pull.hpp"
#include "src/mlt_engine/session/sequence_id.hpp"

namespace tavik::mlt_engine::session {
namespace {

CancelFlag flag(bool raised) { return std::make_shared<std::atomic<bool>>(raised); }

struct Queued {
    Request request;
    mlt::Channel<SessionResult<preview::RenderedFrame>>::Receiver frame_answer;
};

TEST(NextLiveRequest, DropsOnlyFrameRequestsWhoseCallerGaveUp) {
    auto [sender, receiver] = mlt::Channel<Request>::make();
    std::deque<Request> backlog;

    auto [raised_reply, raised_answer] = mlt::Channel<SessionResult<preview::RenderedFrame>>::make();
    auto [plain_reply, plain_answer] = mlt::Channel<SessionResult<preview::RenderedFrame>>::make();
    auto [seconds_reply, seconds_answer] = mlt::Channel<SessionResult<FrameAtSeconds>>::make();
    auto [live_seconds_reply, live_seconds_answer] = mlt::Channel<SessionResult<FrameAtSeconds>>::make();

    // One already in the backlog, the rest still queued.
    backlog.push_back(request::RenderFrame{GraphRef{kSequence, 1, {}}, 1, CpuTarget{}, flag(true), {}, raised_reply});
    sender.send(request::RenderFrame{GraphRef{kSequence, 1, {}}, 2, CpuTarget{}, nullptr, {}, plain_reply});
    sender.send(request::Invalidate{kSequence});
    SecondsRequest cancelled;
    cancelled.cancel = flag(true);
    sender.send(request::RenderAtSeconds{cancelled, seconds_reply});
    SecondsRequest live;
    live.cancel = flag(false);
    sender.send(request::RenderAtSeconds{live, live_seconds_reply});

    EXPECT_EQ(next_live_request(receiver, backlog), 2u);
    ASSERT_EQ(backlog.size(), 3u);
    EXPECT_EQ(std::get<request::RenderFrame>(backlog[0]).frame, 2u);
    EXPECT_TRUE(std::holds_alternative<request::Invalidate>(backlog[1]));
    EXPECT_TRUE(std::holds_alternative<request::RenderAtSeconds>(backlog[2]));

    // The dropped ones were answered Cancelled at once.
    auto dropped_frame = raised_answer.receive(std::chrono::steady_clock::now());
    ASSERT_TRUE(std::holds_alternative<SessionResult<preview::RenderedFrame>>(dropped_frame));
    EXPECT_TRUE(std::get<0>(dropped_frame).error().is<session_error::Cancelled>());
    auto dropped_seconds = seconds_answer.receive(std::chrono::steady_clock::now());
    ASSERT_TRUE(std::holds_alternative<SessionResult<FrameAtSeconds>>(dropped_seconds));
    EXPECT_TRUE(std::get<0>(dropped_seconds).error().is<session_error::Cancelled>());
}

TEST(NextLiveRequest, AnAnswerNobodyWaitsForIsIgnored) {
    auto [sender, receiver] = mlt::Channel<Request>::make();
    std::deque<Request> backlog;
    {
        auto [reply, answer] = mlt::Channel<SessionResult<preview::RenderedFrame>>::make();
        sender.send(request::RenderFrame{GraphRef{kSequence, 1, {}}, 1, CpuTarget{}, flag(true), {}, reply});
    }
    EXPECT_EQ(next_live_request(receiver, backlog), 1u);
    EXPECT_TRUE(backlog.empty());
}

TEST(PrimeStopPredicate, StopsAsSoonAsTheFrameIsNoLongerWanted) {
    bool wanted = true;
    const auto stop = prime_stop_predicate([&wanted] { return wanted; });
    EXPECT_FALSE(stop());
    wanted = false;
    EXPECT_TRUE(stop());
}

TEST(FinishImageBeforeCancelling, CancellationIsHonouredOnlyOutsideTheRender) {
    using Result = std::expected<int, std::string>;
    int renders = 0;
    {
        // Raised before: nothing is rendered.
        const auto cancel = flag(true);
        const auto result = finish_image_before_cancelling<int, std::string>(cancel, "cancelled", [&]() -> Result {
            ++renders;
            return 1;
        });
        EXPECT_EQ(result, Result(std::unexpected("cancelled")));
        EXPECT_EQ(renders, 0);
    }
    {
        // Raised while rendering: the render completes, its frame is dropped.
        const auto cancel = flag(false);
        const auto result = finish_image_before_cancelling<int, std::string>(cancel, "cancelled", [&]() -> Result {
            ++renders;
            cancel->store(true);
            return 2;
        });
        EXPECT_EQ(result, Result(std::unexpected("cancelled")));
        EXPECT_EQ(renders, 1);
    }
    {
        // A failed render keeps its own error.
        const auto cancel = flag(false);
        const auto result = finish_image_before_cancelling<int, std::string>(
            cancel, "cancelled", []() -> Result { return std::unexpected("decode failed"); });
        EXPECT_EQ(result, Result(std::unexpected("decode failed")));
    }
    {
        const auto result = finish_image_before_cancelling<int, std::string>(nullptr, "cancelled",
                                                                             []() -> Result { return 3; });
        EXPECT_EQ(result, Result(3));
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::session
