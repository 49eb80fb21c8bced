#include "tavik-mlt/runtime.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "tavik-mlt/support/fake_mlt.h"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt {
namespace {

// The fake libmlt's controls, reached through its own handle (the runtime
// opens and closes it independently).
struct FakeMlt {
    explicit FakeMlt(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "fake_mlt_reset"));
        set_version = reinterpret_cast<void (*)(int, int, int, const char*)>(dlsym(handle, "fake_mlt_set_version"));
        offer = reinterpret_cast<void (*)(int, const char*)>(dlsym(handle, "fake_mlt_offer"));
        state = reinterpret_cast<fake_state* (*)()>(dlsym(handle, "fake_mlt_state"))();
        reset();
    }
    ~FakeMlt() {
        reset();
        dlclose(handle);
    }

    // Offers every required service but those named.
    void offer_required_except(std::initializer_list<std::string_view> left_out = {}) {
        for (const auto& [kind, name] : required_editor_services()) {
            if (std::find(left_out.begin(), left_out.end(), name) != left_out.end()) continue;
            const int code = kind == "consumer" ? 0 : kind == "filter" ? 1 : kind == "link" ? 2 : kind == "producer" ? 3 : 4;
            offer(code, std::string(name).c_str());
        }
    }

    void* handle;
    void (*reset)();
    void (*set_version)(int, int, int, const char*);
    void (*offer)(int, const char*);
    fake_state* state;
};

std::expected<MltRuntime, MltError> start(RuntimeRegistry& registry, const char* library,
                                          std::optional<std::filesystem::path> repository = std::nullopt) {
    return MltRuntime::initialize_in(registry, {std::filesystem::path(library), std::move(repository)}, std::nullopt);
}

TEST(MltRuntime, AcceptsMajorSevenFromItsMinimumMinor) {
    FakeMlt fake(TAVIK_FAKE_MLT);
    fake.offer_required_except();
    const struct {
        int major, minor;
        const char* text;
        bool accepted;
    } cases[] = {
        {7, 11, "7.11.1", false}, {7, 12, "7.12.0", true}, {7, 40, "7.40.0", true},
        {8, 40, "8.40.0", false}, {6, 99, "6.99.0", false},
    };
    for (const auto& c : cases) {
        RuntimeRegistry registry;
        fake.set_version(c.major, c.minor, 0, c.text);
        auto runtime = start(registry, TAVIK_FAKE_MLT);
        EXPECT_EQ(runtime.has_value(), c.accepted) << c.text;
        if (!runtime) {
            EXPECT_EQ(runtime.error().message(), std::string("MLT ") + c.text +
                                                     " is unsupported; Tavik requires at least 7.12.0 within major version 7");
        } else {
            EXPECT_EQ(runtime->version(), c.text);
            EXPECT_EQ(runtime->version_minor(), c.minor);
        }
    }
}

TEST(MltRuntime, RefusesAMissingOrMalformedVersionString) {
    FakeMlt fake(TAVIK_FAKE_MLT);
    fake.offer_required_except();
    for (const char* text : {static_cast<const char*>(nullptr), "7.12.\xff"}) {
        RuntimeRegistry registry;
        fake.set_version(7, 12, 0, text);
        auto runtime = start(registry, TAVIK_FAKE_MLT);
        ASSERT_FALSE(runtime);
        EXPECT_EQ(runtime.error().message(), "MLT returned an invalid version string");
    }
}

TEST(MltRuntime, LogLevelFollowsTheExactVariableValue) {
    EXPECT_EQ(mlt_log_level_for(nullptr), 16);
    EXPECT_EQ(mlt_log_level_for("info"), 32);
    EXPECT_EQ(mlt_log_level_for("verbose"), 40);
    EXPECT_EQ(mlt_log_level_for("warning"), 24);
    EXPECT_EQ(mlt_log_level_for("debug"), 48);
    EXPECT_EQ(mlt_log_level_for("Debug"), 16);
    EXPECT_EQ(mlt_log_level_for(""), 16);

    FakeMlt fake(TAVIK_FAKE_MLT);
    fake.offer_required_except();
    setenv("TAVIK_MLT_LOG_LEVEL", "verbose", 1);
    RuntimeRegistry registry;
    ASSERT_TRUE(start(registry, TAVIK_FAKE_MLT, "/opt/mlt/modules"));
    unsetenv("TAVIK_MLT_LOG_LEVEL");
    EXPECT_EQ(fake.state->log_level, 40);
    EXPECT_STREQ(fake.state->repository, "/opt/mlt/modules");
}

TEST(MltRuntime, MissingServicesCloseTheFactoryAndAllowALaterStart) {
    FakeMlt fake(TAVIK_FAKE_MLT);
    fake.offer_required_except({"tavik.lut", "tavik.frames"});
    RuntimeRegistry registry;
    auto refused = start(registry, TAVIK_FAKE_MLT);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "MLT is missing required editor services: producer:tavik.frames, filter:tavik.lut");
    EXPECT_EQ(fake.state->factory_close_calls, 1);

    fake.offer(3, "tavik.frames");
    fake.offer(1, "tavik.lut");
    auto started = start(registry, TAVIK_FAKE_MLT);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_TRUE(started->inventory().missing_editor_services().empty());
    EXPECT_EQ(fake.state->factory_close_calls, 1);
}

TEST(MltRuntime, ARepositoryPathWithANulByteIsRefused) {
    FakeMlt fake(TAVIK_FAKE_MLT);
    fake.offer_required_except();
    RuntimeRegistry registry;
    auto runtime = start(registry, TAVIK_FAKE_MLT, std::filesystem::path(std::string("/opt/m\0lt", 9)));
    ASSERT_FALSE(runtime);
    EXPECT_TRUE(runtime.error().is<mlt_error_kind::InvalidPath>());
    EXPECT_EQ(fake.state->factory_init_calls, 0);
}

TEST(MltRuntime, ALaterStartAnswersTheLiveRuntimeOnlyForMatchingPaths) {
    FakeMlt fake(TAVIK_FAKE_MLT);
    fake.offer_required_except();
    RuntimeRegistry registry;
    auto first = start(registry, TAVIK_FAKE_MLT);
    ASSERT_TRUE(first);

    // The same library spelled through a symbolic link.
    const auto link = std::filesystem::path(testing::TempDir()) / "libmlt-link.so";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(TAVIK_FAKE_MLT, link);
    auto again = MltRuntime::initialize_in(registry, {link, std::nullopt}, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->same_instance(*first));
    auto unnamed = MltRuntime::initialize_in(registry, {}, std::nullopt);
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(unnamed->same_instance(*first));

    // A repository while the live runtime has none, or another library.
    auto with_repository = start(registry, TAVIK_FAKE_MLT, "/opt/mlt/modules");
    ASSERT_FALSE(with_repository);
    EXPECT_EQ(with_repository.error().message(), "MLT runtime has already been initialized in this process");
    EXPECT_FALSE(start(registry, TAVIK_FAKE_MLT_NO_CANCEL));
    EXPECT_EQ(fake.state->factory_init_calls, 1);
}

TEST(MltRuntime, AFailedStartLeavesNoTrace) {
    FakeMlt fake(TAVIK_FAKE_MLT);
    fake.offer_required_except();
    RuntimeRegistry registry;
    auto missing = start(registry, TAVIK_FAKE_MLT_NO_MIX_ADD);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<mlt_error_kind::MissingSymbol>());
    auto started = start(registry, TAVIK_FAKE_MLT);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_NE(started->api().cancel_swap, nullptr);
}

TEST(MltRuntime, SamePathComparesComponentsThenCanonicalPaths) {
    const auto dir = std::filesystem::path(testing::TempDir());
    EXPECT_TRUE(same_path("/a/b", "/a/b"));
    EXPECT_TRUE(same_path(dir, dir / "." / ""));
    EXPECT_FALSE(same_path("/nonexistent/a", "/nonexistent/b"));
    EXPECT_FALSE(same_path(dir, "/nonexistent"));
}

TEST(MltRuntime, DebiansMltWithTheModuleOffersEveryService) {
    const auto& runtime = test::real_runtime();
    EXPECT_TRUE(runtime.inventory().missing_editor_services().empty());
    EXPECT_EQ(runtime.version_major(), 7);
    EXPECT_GE(runtime.version_minor(), kMltMinimumMinor);
    EXPECT_EQ(runtime.library_path(), "libmlt-7.so.7");
}

TEST(MltRuntime, DebiansMltWithoutTheModuleNamesTheMissingServices) {
    tavik::test::prepare_child_processes();
    EXPECT_EXIT(
        {
            setenv("FREI0R_PATH", "/nonexistent", 1);
            auto runtime = MltRuntime::initialize({});
            const bool named = !runtime && runtime.error().message().starts_with(
                                               "MLT is missing required editor services: producer:tavik.frames, "
                                               "producer:tavik.rgba, filter:tavik.adjustment_mix");
            std::fprintf(stderr, "%s\n", runtime ? "started" : runtime.error().message().c_str());
            std::exit(named ? 0 : 1);
        },
        testing::ExitedWithCode(0), "missing required editor services");
}

TEST(AllocatorRelief, WaitsWhileForegroundWorkIsPending) {
    {
        ForegroundRenderHold hold;
        std::vector<std::unique_ptr<char[]>> freed;
        for (int i = 0; i < 64; ++i) freed.emplace_back(new char[64 * 1024]);
        freed.clear();
        EXPECT_EQ(release_unused_allocator_pages(), 0u);
    }
    // Without foreground work it asks the allocator; how much comes back is
    // the allocator's business.
    (void)release_unused_allocator_pages();
}

TEST(SeekPreroll, IsASwitchOfTheProcess) {
    EXPECT_FALSE(seek_preroll_disabled());
    set_seek_preroll_disabled(true);
    EXPECT_TRUE(seek_preroll_disabled());
    set_seek_preroll_disabled(false);
}

}  // namespace
}  // namespace tavik::mlt
