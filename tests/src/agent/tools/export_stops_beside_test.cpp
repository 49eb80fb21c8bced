// The stops of a reference beside the media that follows it, over stand-in
// sources: which pairs are compared at all, the rate the media is read at,
// the moments whose stills are taken, and the sheet and note returned.

#include "agent/tools/export_stops.hpp"

#include <gtest/gtest.h>

#include <map>

#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::export_stops {
namespace {

using Picture = html_composition_frames::RgbaPicture;

struct Asked {
    std::vector<std::pair<std::string, double>> stills;
    std::optional<std::pair<double, double>> luma;  // window, rate
};

std::vector<std::string> frozen_from_one_to_three() {
    std::vector<std::string> frames;
    for (int i = 0; i < 40; ++i) {
        frames.push_back(i >= 10 && i < 30 ? std::string(16, '\x80') : std::string(16, i % 2 == 0 ? '\x00' : '\xff'));
    }
    return frames;
}

BesideSources stand_ins(std::map<std::string, SideSpan> spans, Asked& asked, bool stills_fail = false) {
    BesideSources s;
    s.span = [spans](const std::string& id) -> std::optional<SideSpan> {
        const auto found = spans.find(id);
        if (found == spans.end()) return std::nullopt;
        return found->second;
    };
    s.media_luma = [&asked](std::string, double window,
                            double rate) -> runtime::Task<std::optional<std::vector<std::string>>> {
        asked.luma = {window, rate};
        co_return frozen_from_one_to_three();
    };
    s.reference_scan = [](std::string) -> runtime::Task<std::optional<look_shots::Scan>> {
        look_shots::Scan scan;
        scan.scores.assign(40, 5.0);
        scan.luma.assign(40, std::string(16, '\x40'));
        scan.width = 4;
        scan.height = 4;
        co_return scan;
    };
    s.still = [&asked, stills_fail](std::string id, double t) -> runtime::Task<std::optional<Picture>> {
        asked.stills.emplace_back(id, t);
        if (stills_fail && id == "media") co_return std::nullopt;
        Picture p;
        p.width = 16;
        p.height = 9;
        p.pixels.assign(16 * 9 * 4, id == "ref" ? 30 : 220);
        co_return p;
    };
    return s;
}

BesideInputs looking(double media_length) {
    return BesideInputs{"ref", "media", 0, 400, media_length};
}

TEST(StopsBesideAReference, OnlyComparablePairsAreCompared) {
    Asked asked;
    const auto run = [&](std::map<std::string, SideSpan> spans, BesideInputs in) {
        return runtime::block_on(beside(stand_ins(std::move(spans), asked), std::move(in))).has_value();
    };
    const SideSpan media{10, 10.0};
    EXPECT_TRUE(run({{"ref", {11.4, 25.0}}, {"media", media}}, looking(10)));
    EXPECT_FALSE(run({{"ref", {11.6, 25.0}}, {"media", media}}, looking(10)));
    EXPECT_FALSE(run({{"ref", {0, 25.0}}, {"media", media}}, looking(0)));
    EXPECT_FALSE(run({{"media", media}}, looking(10))) << "a reference without a span";
    BesideInputs same = looking(10);
    same.media_id = "ref";
    EXPECT_FALSE(run({{"ref", {10, 25.0}}}, same));
}

TEST(StopsBesideAReference, TheLongestStopsEndsSideBySide) {
    Asked asked;
    auto found = runtime::block_on(
        beside(stand_ins({{"ref", {10, 25.0}}, {"media", {10, 10.0}}}, asked), looking(10)));
    ASSERT_TRUE(found);
    // Read over the media's length at its own whole-frame rate.
    EXPECT_EQ(asked.luma, (std::pair<double, double>{10, 10}));
    EXPECT_EQ(found->first["picture"], std::string(kBesidePictureNote));
    EXPECT_EQ(found->first["kind"], "stands_still");
    // The stop 1.0-3.0 s: its first frame and its last (one frame before the end).
    ASSERT_EQ(asked.stills.size(), 4u);
    EXPECT_EQ(asked.stills[0].first, "ref");
    EXPECT_DOUBLE_EQ(asked.stills[0].second, 1.0);
    EXPECT_EQ(asked.stills[1].first, "media");
    EXPECT_DOUBLE_EQ(asked.stills[3].second, 2.9);
    ASSERT_GT(found->second.size(), 8u);
    EXPECT_EQ(std::string(found->second.begin() + 1, found->second.begin() + 4), "PNG");

    // Without a rate the media is read at 30 a second; a missing still ends it.
    Asked again;
    EXPECT_FALSE(runtime::block_on(beside(stand_ins({{"ref", {10, 25.0}}, {"media", {10, std::nullopt}}}, again, true),
                                          looking(10))));
    EXPECT_EQ(again.luma, (std::pair<double, double>{10, 30}));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::export_stops
