#include "html_engine/page_failures.hpp"

#include <gtest/gtest.h>

namespace tavik::html_page_failures {
namespace {

using namespace std::chrono_literals;
using html_composition::ModifiedTime;

const std::filesystem::path kGraphic = "/g/a.html";
const std::optional<DocumentStamp> kVersion = DocumentStamp{10, ModifiedTime{5, 0}};
const std::optional<DocumentStamp> kSaved = DocumentStamp{11, ModifiedTime{6, 0}};

std::string text_of(const std::optional<FrameRenderError>& error) { return error ? error->message() : "<none>"; }

TEST(PageFailureMemory, BackoffGrowsAndStaysAtFiveMinutes) {
    const std::vector<std::pair<std::uint32_t, std::chrono::seconds>> table = {
        {1, 10s}, {2, 20s}, {3, 40s}, {4, 80s}, {5, 160s}, {6, 300s}, {7, 300s}, {8, 300s}, {9, 300s}, {4000000000u, 300s},
    };
    for (const auto& [count, secs] : table) EXPECT_EQ(backoff(count), secs) << count;

    PageFailures failures;
    Instant now{};
    for (std::uint32_t n = 1; n <= 7; ++n) {
        remember(failures, kGraphic, kVersion, FrameRenderError::failed("boom"), now);
        EXPECT_EQ(failures.at(kGraphic).count, n);
        EXPECT_EQ(failures.at(kGraphic).until - now, backoff(n));
        // The expired entry is kept, so the next failure counts on.
        now = failures.at(kGraphic).until;
        EXPECT_FALSE(refused(failures, kGraphic, kVersion, now).has_value());
    }
}

TEST(PageFailureMemory, RefusalTextCountsAndRoundsUp) {
    PageFailures failures;
    const Instant start{};
    remember(failures, kGraphic, kVersion, FrameRenderError::failed("page crashed"), start);
    EXPECT_EQ(text_of(refused(failures, kGraphic, kVersion, start)),
              "page crashed (failed 1 time in a row; opened again in 10 s)");
    EXPECT_EQ(text_of(refused(failures, kGraphic, kVersion, start + 500ms)),
              "page crashed (failed 1 time in a row; opened again in 10 s)");
    EXPECT_EQ(text_of(refused(failures, kGraphic, kVersion, start + 9001ms)),
              "page crashed (failed 1 time in a row; opened again in 1 s)");
    EXPECT_FALSE(refused(failures, kGraphic, kVersion, start + 10s).has_value());

    remember(failures, kGraphic, kVersion, FrameRenderError::failed("page crashed"), start + 10s);
    EXPECT_EQ(text_of(refused(failures, kGraphic, kVersion, start + 10s)),
              "page crashed (failed 2 times in a row; opened again in 20 s)");
}

TEST(PageFailureMemory, NewVersionIsNeverRefusedAndStartsAgain) {
    PageFailures failures;
    const Instant start{};
    remember(failures, kGraphic, kVersion, FrameRenderError::failed("x"), start);
    remember(failures, kGraphic, kVersion, FrameRenderError::failed("x"), start);
    EXPECT_TRUE(refused(failures, kGraphic, kVersion, start).has_value());
    EXPECT_FALSE(refused(failures, kGraphic, kSaved, start).has_value());
    EXPECT_FALSE(refused(failures, kGraphic, std::nullopt, start).has_value());
    EXPECT_FALSE(refused(failures, "/g/other.html", kVersion, start).has_value());

    remember(failures, kGraphic, kSaved, FrameRenderError::failed("x"), start);
    EXPECT_EQ(failures.at(kGraphic).count, 1u);
    EXPECT_EQ(text_of(refused(failures, kGraphic, kSaved, start)), "x (failed 1 time in a row; opened again in 10 s)");

    // Two versions that could not be examined count as the same.
    remember(failures, kGraphic, std::nullopt, FrameRenderError::failed("x"), start);
    remember(failures, kGraphic, std::nullopt, FrameRenderError::failed("x"), start);
    EXPECT_EQ(failures.at(kGraphic).count, 2u);
}

TEST(PageFailureMemory, TimeoutsAndEngineDownComeBackUnchanged) {
    PageFailures failures;
    const Instant start{};
    for (const FrameRenderError& why : {FrameRenderError::timed_out(2500), FrameRenderError::not_running()}) {
        remember(failures, kGraphic, kVersion, why, start);
        EXPECT_EQ(refused(failures, kGraphic, kVersion, start), why);
    }
}

}  // namespace
}  // namespace tavik::html_page_failures
