#include "local_agent/image_route.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace tavik::local_agent::image_route {
namespace {

// A variable unset for the life of the object, then put back.
class Unset {
public:
    explicit Unset(const char* name) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        ::unsetenv(name);
    }
    ~Unset() {
        if (previous_) ::setenv(name_, previous_->c_str(), 1);
    }
    Unset(const Unset&) = delete;
    Unset& operator=(const Unset&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(ImageRoute, CodexHomeFollowsTheEnvironment) {
    {
        test::ScopedEnv codex("CODEX_HOME", "");
        EXPECT_EQ(codex_home(), std::filesystem::path(""));
    }
    {
        test::ScopedEnv codex("CODEX_HOME", "/x");
        EXPECT_EQ(codex_home(), std::filesystem::path("/x"));
    }
    Unset codex("CODEX_HOME");
    {
        Unset home("HOME");
        test::ScopedEnv profile("USERPROFILE", "/u");
        EXPECT_EQ(codex_home(), std::filesystem::path("/u/.codex"));
    }
    Unset home("HOME");
    Unset profile("USERPROFILE");
    EXPECT_EQ(codex_home(), std::filesystem::path(".codex"));
}

TEST(ImageRoute, OnlyTheEightSizesPassByteForByte) {
    for (const std::string_view size : kImageSizes) EXPECT_TRUE(validate_size(size)) << size;
    const std::string refusal =
        "size must be one of auto, 1024x1024, 1536x1024, 1024x1536, 2048x2048, 2048x1152, 3840x2160, 2160x3840";
    for (const char* size : {"AUTO", " auto", "1024X1024", "1024x1024 ", "1152x2048", ""}) {
        auto checked = validate_size(size);
        ASSERT_FALSE(checked) << size;
        EXPECT_EQ(checked.error(), refusal);
    }
}

TEST(ImageRoute, GenerateIsUnavailableWhateverItIsAsked) {
    auto generated = runtime::block_on(generate("", "7x7", {"ref.png"}, true));
    ASSERT_FALSE(generated);
    EXPECT_EQ(generated.error(), kImageGenerationUnavailable);
}

}  // namespace
}  // namespace tavik::local_agent::image_route
