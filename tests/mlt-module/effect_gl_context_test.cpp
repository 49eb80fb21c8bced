// The GL effect context: registration, background compilation, failure
// reports, and the fallback when there is no usable device.
#include "effect_gl_context.hpp"

#include "effect_gl.hpp"
#include "gpu_effects_gl.hpp"
#include "mlt-module/gl_support/gl_fixture.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

using tavik::GlEffectContext;
using tavik::GlEffectContextOptions;
using tavik::module::test::GlHandle;

tavik_gpu_plan posterize_plan(std::vector<uint16_t>& pixels, int width, int height) {
    tavik_gpu_plan plan{};
    plan.rgba64 = pixels.data();
    plan.source_width = plan.output_width = width;
    plan.source_height = plan.output_height = height;
    plan.operation_count = 1;
    plan.operations[0].kind = tavik::module::kGpuOpKindPosterize;
    const int32_t levels = 4;
    std::memcpy(plan.operations[0].parameters, &levels, sizeof levels);
    return plan;
}

TEST(GlEffectContext, RegistrationAtModuleLoadKeepsTheFirstContext) {
    ASSERT_NE(tavik::module::test::mlt_repository_for_tests(), nullptr);
    tavik_gl_effect_context* first = tavik_gl_effect_context_acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tavik_gl_effect_context_register(), 0);
    tavik_gl_effect_context* second = tavik_gl_effect_context_acquire();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(tavik::gl_effect_context_ref(first), tavik::gl_effect_context_ref(second));
    // Loading the module opens no device: that waits for the first prewarm.
    EXPECT_EQ(tavik::gl_effect_context_ref(first)->state(), GlEffectContext::not_started);
    tavik_gl_effect_context_release(first);
    tavik_gl_effect_context_release(second);
    tavik_gl_effect_context_release(nullptr);
}

TEST(GlEffectContext, PrewarmWithoutKernelsDoesNothing) {
    auto context = std::make_shared<GlEffectContext>(GlEffectContextOptions{});
    context->prewarm("tavik.gpu_effects", tavik::gl_shader_library_text(), {}, true);
    EXPECT_EQ(context->state(), GlEffectContext::not_started);
}

TEST(GlEffectContext, EachLibraryCompilesOnceAndBecomesReady) {
    auto context = std::make_shared<GlEffectContext>(GlEffectContextOptions{});
    GlHandle h(context);
    tavik::prewarm_gl_gpu_effects(h.handle, true);
    EXPECT_EQ(context->state(), GlEffectContext::ready);
    // The effects library and the frames' own transfer kernels.
    EXPECT_EQ(context->library_compilations(), 2);
    const int links = context->program_links();
    EXPECT_EQ(links, static_cast<int>(tavik::gl_gpu_effect_kernels().size() + tavik::gl_transfer_kernels().size()));
    tavik::prewarm_gl_gpu_effects(h.handle, true);
    EXPECT_EQ(context->library_compilations(), 2);
    EXPECT_EQ(context->program_links(), links);
    EXPECT_NE(context->renderer().find("llvmpipe"), std::string::npos) << context->renderer();
    EXPECT_TRUE(context->has_timer_query());
    context->shutdown();
    EXPECT_EQ(context->state(), GlEffectContext::shut_down);
    tavik::GlEffectFrame frame(context);
    EXPECT_FALSE(frame.admitted());
}

TEST(GlEffectContext, AMissingKernelIsReportedOnceAndHasNoProgram) {
    auto context = tavik::module::test::ready_gl_context();
    testing::internal::CaptureStderr();
    context->prewarm("test.missing", tavik::gl_shader_library_text(), {"no_such_kernel", "no_such_kernel"}, true);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "[tavik GL effect] test.missing/no_such_kernel: Kernel missing from shader library\n");
    tavik::GlEffectFrame frame(context);
    ASSERT_TRUE(frame.admitted());
    tavik::GlEffectTexture* t = frame.texture({4, 4, tavik::GlPixelFormat::rgba16ui, 0});
    const uint32_t params[2] = {4, 4};
    tavik::GlEffectTexture* textures[] = {t};
    EXPECT_FALSE(frame.dispatch("test.missing", "no_such_kernel", textures, params, sizeof params, 4, 4));
    EXPECT_EQ(frame.work_state(), tavik::GlEffectFrame::nothing);
}

TEST(GlEffectContext, ABrokenKernelIsReportedOnceWithItsLog) {
    auto context = std::make_shared<GlEffectContext>(GlEffectContextOptions{});
    const std::string broken = "#ifdef TAVIK_KERNEL_broken\nvoid main() { undefined_call(); }\n#endif\n";
    testing::internal::CaptureStderr();
    context->prewarm("test.broken", broken, {"broken", "broken"}, true);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("[tavik GL effect] test.broken/broken: ", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '['), 1) << printed;
    EXPECT_EQ(context->state(), GlEffectContext::ready);
}

// With diagnostics on, a frame reports itself in one line, its dispatches
// timed by the timer query.
TEST(GlEffectContext, DiagnosticsReportEachFrameWithItsDispatchTimes) {
    GlEffectContextOptions options;
    options.diagnostics = true;
    auto context = std::make_shared<GlEffectContext>(std::move(options));
    GlHandle h(context);
    tavik::prewarm_gl_gpu_effects(h.handle, true);
    testing::internal::CaptureStderr();
    {
        tavik::GlEffectFrame frame(context, 7);
        tavik::GlEffectTexture* t = frame.texture({8, 8, tavik::GlPixelFormat::rgba16ui, 0});
        tavik::GlEffectTexture* textures[] = {t, t};
        const tavik::PosterizeParams p{3, 8, 8};
        ASSERT_TRUE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", textures, &p, sizeof p, 8, 8));
        const tavik::OrientationParams upright{0, 0, 8, 8};
        ASSERT_TRUE(
            frame.dispatch(tavik::kGlEffectsLibrary, "orientation", textures, &upright, sizeof upright, 8, 8));
        ASSERT_TRUE(frame.complete());
    }
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.rfind("[tavik_gl_diag] frame=7 program=tavik.gpu_effects last_kernel=orientation admitted=1 "
                         "command=1 completed=1 total_ms=",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find(" dispatches=2 completion_waits=1 "), std::string::npos) << line;
    EXPECT_NE(line.find("dispatch_ms=posterize:"), std::string::npos) << line;
    EXPECT_NE(line.find(",orientation:"), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
}

TEST(GlEffectContext, WithoutADeviceEverythingStaysOnTheCpu) {
    GlEffectContextOptions options;
    options.open = [](void**, void**, void**) { return false; };
    auto context = std::make_shared<GlEffectContext>(std::move(options));
    GlHandle h(context);
    tavik::prewarm_gl_gpu_effects(h.handle, true);
    EXPECT_EQ(context->state(), GlEffectContext::unavailable);
    std::vector<uint16_t> source = tavik::module::test::edge_image(6, 4, 1);
    tavik_gpu_plan plan = posterize_plan(source, 6, 4);
    std::vector<uint16_t> out(source.size(), 777);
    EXPECT_EQ(tavik::run_gl_gpu_plan(h.handle, plan, out.data()), 1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 777; }));
    tavik::GlEffectFrame frame(context);
    EXPECT_FALSE(frame.admitted());
    EXPECT_EQ(frame.texture({4, 4, tavik::GlPixelFormat::rgba16ui, 0}), nullptr);
}

TEST(GlEffectContext, AFrameArrivingWhileProgramsCompileRunsOnTheCpu) {
    std::mutex m;
    std::condition_variable cv;
    bool compiling = false;
    bool go = false;
    GlEffectContextOptions options;
    options.before_compile = [&](const std::string& library) {
        if (library != tavik::kGlEffectsLibrary) {
            return;
        }
        std::unique_lock lock(m);
        compiling = true;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
    };
    auto context = std::make_shared<GlEffectContext>(std::move(options));
    GlHandle h(context);
    tavik::prewarm_gl_gpu_effects(h.handle, false);
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return compiling; });
    }
    EXPECT_EQ(context->state(), GlEffectContext::preparing);
    std::vector<uint16_t> source = tavik::module::test::edge_image(6, 4, 2);
    tavik_gpu_plan plan = posterize_plan(source, 6, 4);
    std::vector<uint16_t> out(source.size(), 5);
    EXPECT_EQ(tavik::run_gl_gpu_plan(h.handle, plan, out.data()), 1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 5; }));
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    context->wait_prewarms();
    EXPECT_EQ(context->state(), GlEffectContext::ready);
    EXPECT_EQ(tavik::run_gl_gpu_plan(h.handle, plan, out.data()), 0);
}

} // namespace
