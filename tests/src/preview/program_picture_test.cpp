#include "preview/program_picture.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/ipc/ipc_test_support.hpp"

namespace tavik::preview {
namespace {

// One test: the picture is process-wide.
TEST(ProgramPicture, OneEventPerNewPicture) {
    ipc::testing::FakeApp app;
    program_picture::publish(app);
    const auto before = app.emitted().size();  // whatever earlier paints left

    program_picture::record(1.25);
    program_picture::record(2.5);
    EXPECT_EQ(program_picture::read(), 2.5);
    program_picture::publish(app);
    program_picture::publish(app);
    auto emitted = app.emitted();
    ASSERT_EQ(emitted.size(), before + 1);
    EXPECT_EQ(emitted.back().event, "program-picture");
    EXPECT_EQ(emitted.back().label, "");
    EXPECT_EQ(emitted.back().payload.dump(), R"({"timeSecs":2.5})");

    program_picture::record(std::numeric_limits<double>::quiet_NaN());
    program_picture::record(std::numeric_limits<double>::infinity());
    program_picture::publish(app);
    EXPECT_EQ(app.emitted().size(), before + 1);
    EXPECT_EQ(program_picture::read(), 2.5);
}

}  // namespace
}  // namespace tavik::preview
