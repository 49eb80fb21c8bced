// The frame span of an export on the render's grid.

#include "types/export/frame_range.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "src/types/export/export_test_values.hpp"

namespace tavik::types::export_ {
namespace {

constexpr std::string_view kUnrepresentable =
    "the requested export range cannot be represented on the frame grid";
constexpr std::string_view kOutside = "the requested export range is outside the sequence duration";

ExportSettings in_out(std::optional<double> in, std::optional<double> out) {
    ExportSettings s;
    s.range = range::InOut{};
    s.in_point_secs = in;
    s.out_point_secs = out;
    return s;
}

ExportSettings custom(double start, double end) {
    ExportSettings s;
    s.range = range::Custom{start, end};
    return s;
}

struct Case {
    const char* name;
    ExportSettings settings;
    std::uint64_t length;
    std::uint32_t num;
    std::uint32_t den;
    // A range, none (whole sequence), or the refusal.
    std::variant<ExportFrameRange, std::monostate, std::string_view> expected;
};

TEST(ResolveExportFrameRange, Table) {
    const std::vector<Case> cases{
        {"full sequence", ExportSettings{}, 240, 24, 1, std::monostate{}},
        {"full sequence at 0/0 with no length", ExportSettings{}, 0, 0, 0, std::monostate{}},
        {"in_out without points", in_out({}, {}), 240, 24, 1, ExportFrameRange{0, 240}},
        {"in_out 1.5 to 2.51", in_out(1.5, 2.51), 240, 24, 1, ExportFrameRange{36, 60}},
        {"in_out with only an in point", in_out(2, {}), 240, 24, 1, ExportFrameRange{48, 240}},
        {"ntsc 0 to 10 s", custom(0, 10), 300, 30000, 1001, ExportFrameRange{0, 300}},
        {"ntsc without points", in_out({}, {}), 300, 30000, 1001, ExportFrameRange{0, 300}},
        {"start within the tolerance", custom(0.99999996, 2), 250, 25, 1, ExportFrameRange{25, 50}},
        {"start beyond the tolerance", custom(0.9999, 2), 250, 25, 1, ExportFrameRange{24, 50}},
        {"end rounds half up", custom(0, 10.02), 250, 25, 1, kOutside},
        {"end rounds half up inside", custom(0, 10.02), 251, 25, 1, ExportFrameRange{0, 251}},
        {"empty span", custom(2, 2), 250, 25, 1, kOutside},
        {"negative start", custom(-0.5, 2), 250, 25, 1, kUnrepresentable},
        {"inverted", custom(3, 2), 250, 25, 1, kOutside},
        {"zero numerator", custom(0, 1), 250, 0, 1, kUnrepresentable},
        {"zero denominator", in_out({}, {}), 250, 25, 0, kUnrepresentable},
        {"no length", in_out({}, {}), 0, 24, 1, kOutside},
        {"no length custom", custom(0, 1), 0, 24, 1, kOutside},
        {"infinite end", custom(0, kInf), 250, 25, 1, kUnrepresentable},
        {"NaN start", custom(std::numeric_limits<double>::quiet_NaN(), 1), 250, 25, 1, kUnrepresentable},
        {"beyond 32 bits", custom(0, 4294967296.0), std::numeric_limits<std::uint64_t>::max(), 1, 1,
         kUnrepresentable},
        {"last frame", custom(4294967294.0, 4294967295.0), std::numeric_limits<std::uint64_t>::max(), 1,
         1, ExportFrameRange{4294967294u, 4294967295u}},
        {"past the end", custom(0, 11), 250, 25, 1, kOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = resolve_export_frame_range(c.settings, c.length, c.num, c.den);
        if (const auto* message = std::get_if<std::string_view>(&c.expected)) {
            ASSERT_FALSE(r);
            const auto* e = r.error().as<error_kind::InvalidExportSettings>();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->message, *message);
        } else if (const auto* range = std::get_if<ExportFrameRange>(&c.expected)) {
            ASSERT_TRUE(r) << r.error().to_string();
            EXPECT_EQ(*r, *range);
        } else {
            ASSERT_TRUE(r) << r.error().to_string();
            EXPECT_EQ(*r, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace tavik::types::export_
