#include "preview/monitors/program/playback/worker/events.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::commands::metal_preview::program::playback::worker {
namespace {

TEST(PlaybackEvents, PayloadsWriteNullForNumbersThatAreNotFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        nlohmann::json payload;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {position_payload(1.25, 3, std::nullopt, std::nullopt),
         R"({"audioLevels":null,"audioUnavailable":null,"modeEpoch":3,"positionSecs":1.25})"},
        {position_payload(0.5, 4, ProgramAudioLevels{-inf, -3, -12.5, -inf}, false),
         R"({"audioLevels":{"leftPeakDb":null,"leftRmsDb":-12.5,"rightPeakDb":-3.0,"rightRmsDb":null},)"
         R"("audioUnavailable":false,"modeEpoch":4,"positionSecs":0.5})"},
        {position_payload(std::numeric_limits<double>::quiet_NaN(), 1, std::nullopt, true),
         R"({"audioLevels":null,"audioUnavailable":true,"modeEpoch":1,"positionSecs":null})"},
        {ended_payload(10.01, 9), R"({"endSecs":10.01,"modeEpoch":9})"},
        {died_payload(2, PlaybackDiedReason::GraphRevisionChanged), R"({"modeEpoch":2,"reason":"graph_revision_changed"})"},
        {died_payload(2, PlaybackDiedReason::MissingRevision), R"({"modeEpoch":2,"reason":"missing_revision"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.payload.dump(), c.expected);
    EXPECT_EQ(debug_name(PlaybackDiedReason::TickFailure), "TickFailure");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::worker
