#include "local_models/library_state.hpp"

#include <string>

#include <gtest/gtest.h>

#include "local_models/library_support.hpp"

namespace tavik::local_models {
namespace {

TEST(LibraryState, OperationLifecycle) {
    LibraryState state;
    auto flag = state.begin("local:b", false);
    ASSERT_TRUE(flag);
    EXPECT_EQ(state.begin("local:b", true).error(), "This model already has an operation in progress");
    ASSERT_TRUE(state.begin("local:a", true));
    auto ops = state.snapshot().value();
    ASSERT_EQ(ops.size(), 2U);
    EXPECT_EQ(ops[0].model_id, "local:a");
    EXPECT_EQ(ops[0].phase, "updating");
    EXPECT_EQ(*json::to_text(ops[1]),
              R"({"model_id":"local:b","phase":"preparing","progress":null,"message":null,"cancellable":true})");

    // A failure stays visible until the next begin replaces it.
    state.finish("local:b", "disk full");
    ops = state.snapshot().value();
    EXPECT_EQ(ops[1].phase, "error");
    EXPECT_EQ(ops[1].message, "disk full");
    EXPECT_FALSE(ops[1].cancellable);
    EXPECT_EQ(state.cancel("local:b").error(), "No model operation is running");
    EXPECT_TRUE(state.begin("local:b", false));
    state.finish("local:b", std::nullopt);
    EXPECT_EQ(state.snapshot().value().size(), 1U);
}

TEST(LibraryState, CancellationNeedsTheFlagAndAnExactMessage) {
    struct Case {
        bool cancel;
        std::string message;
        bool gone;
    };
    const Case cases[] = {
        {true, "Model preparation cancelled", true},
        {false, "Model preparation cancelled", false},
        {true, "disk full", false},
        {true, "model preparation cancelled", false},
        {true, "Model preparation cancelled!", false},
        {true, "Local runtime download: download cancelled", true},
    };
    for (const Case& c : cases) {
        LibraryState state;
        auto flag = state.begin("local:m", false).value();
        if (c.cancel) {
            ASSERT_TRUE(state.cancel("local:m"));
            EXPECT_TRUE(flag->load());
        }
        state.finish("local:m", c.message);
        EXPECT_EQ(state.snapshot().value().empty(), c.gone) << c.message;
    }
}

TEST(LibraryState, RemovalAndUninstall) {
    LibraryState state;
    ASSERT_TRUE(state.begin("local:m", false));
    bool ran = false;
    EXPECT_EQ(state.remove("local:m", [&]() -> StateResult { ran = true; return {}; }).error(),
              "Wait for this model's generation or installation to finish");
    EXPECT_FALSE(ran);
    state.finish("local:m", "failed");
    // A failed operation does not block; while the action runs the model is
    // marked, so a begin is refused.
    auto result = state.uninstall("local:m", [&]() -> StateResult {
        ran = true;
        EXPECT_EQ(state.begin("local:m", false).error(), "This model already has an operation in progress");
        EXPECT_EQ(state.remove("local:m", [] { return StateResult{}; }).error(),
                  "Wait for this model's generation or installation to finish");
        return std::unexpected(std::string("Cannot delete file"));
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(result.error(), "Cannot delete file");
    EXPECT_EQ(state.maintenance_error().value(), "Cannot delete file");
    // The mark is gone after a failing action too.
    EXPECT_TRUE(state.uninstall("local:m", [] { return StateResult{}; }));
    EXPECT_EQ(state.maintenance_error().value(), std::nullopt);
}

TEST(LibraryState, Cleanup) {
    LibraryState state;
    state.set_maintenance_error("old");
    EXPECT_TRUE(state.begin_cleanup(false).value());
    EXPECT_EQ(state.maintenance_error().value(), std::nullopt);
    EXPECT_FALSE(state.begin_cleanup(true).value());  // still running
    state.finish_cleanup("locked file");
    EXPECT_FALSE(state.begin_cleanup(false).value());
    EXPECT_EQ(state.maintenance_error().value(), "locked file");
    EXPECT_TRUE(state.begin_cleanup(true).value());
    EXPECT_EQ(state.maintenance_error().value(), std::nullopt);
}

TEST(LibrarySupport, UnsupportedPlatformOnThisBuild) {
    const LibrarySupport support = runtime::block_on(library_support::check());
    EXPECT_EQ(*json::to_text(support), R"({"supported":false,"reason":"unsupported-platform"})");
    EXPECT_EQ(library_support::current(), support);
    EXPECT_EQ(runtime::block_on(library_support::require()).error(),
              "Local model execution requires a supported Windows x86-64 app");
    EXPECT_TRUE(library_support::require_of({true, std::nullopt}));
    EXPECT_EQ(library_support::require_of({true, UnsupportedReason::CudaUnavailable}).error(),
              "A working NVIDIA CUDA device is required for local models; check the driver and restart the app");
}

}  // namespace
}  // namespace tavik::local_models
