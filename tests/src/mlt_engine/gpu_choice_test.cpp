// Without a GPU render node the application composites on the CPU, unless
// the environment already chose.

#include "mlt_engine/gpu_choice.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine {
namespace {

namespace fs = std::filesystem;

// Restores a variable of the environment as it was.
struct SavedEnv {
    explicit SavedEnv(const char* name) : name(name) {
        if (const char* v = std::getenv(name)) value = v;
    }
    ~SavedEnv() { value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name); }
    const char* name;
    std::optional<std::string> value;
};

TEST(GpuChoice, OnlyARenderNodeCountsAsAGpu) {
    test::ScratchDir dir("gpu-choice");
    EXPECT_FALSE(has_render_node(dir.path() / "missing"));
    EXPECT_FALSE(has_render_node(dir.path()));
    std::ofstream(dir.path() / "card0") << "";
    EXPECT_FALSE(has_render_node(dir.path())) << "a card node alone is no render node";
    std::ofstream(dir.path() / "renderD128") << "";
    EXPECT_TRUE(has_render_node(dir.path()));
}

TEST(GpuChoice, WithoutAGpuTheCpuIsChosenUnlessTheEnvironmentChoseFirst) {
    SavedEnv composite("TAVIK_COMPOSITE_GPU");
    SavedEnv effect("TAVIK_EFFECT_GPU");
    test::ScratchDir dir("gpu-choice");
    ::unsetenv("TAVIK_COMPOSITE_GPU");
    ::setenv("TAVIK_EFFECT_GPU", "1", 1);
    prefer_cpu_without_gpu(dir.path());
    EXPECT_STREQ(std::getenv("TAVIK_COMPOSITE_GPU"), "0");
    EXPECT_STREQ(std::getenv("TAVIK_EFFECT_GPU"), "1");

    ::unsetenv("TAVIK_COMPOSITE_GPU");
    std::ofstream(dir.path() / "renderD128") << "";
    prefer_cpu_without_gpu(dir.path());
    EXPECT_EQ(std::getenv("TAVIK_COMPOSITE_GPU"), nullptr) << "a GPU keeps the module's own choice";
}

}  // namespace
}  // namespace tavik::mlt_engine
