#include "dreamina_mcp/dreamina_canvas.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dreamina_mcp/dreamina_state.hpp"
#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/uuid.hpp"

namespace tavik::dreamina {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using catalog::GenerationKind;

using test::read_text;
using test::write_text;

TEST(DreaminaState, SplitModelKeepsKindsApart) {
    using nlohmann::json;
    EXPECT_EQ(split_model(GenerationKind::image, json{{"model", "t2i/seed-4"}}), "seed-4");
    EXPECT_EQ(split_model(GenerationKind::video, json{{"model", "t2v/s2"}}), "s2");
    EXPECT_EQ(split_model(GenerationKind::image, json{{"model", "t2i/"}}).error(),
              "t2i/ is not a Dreamina image model");
    EXPECT_EQ(split_model(GenerationKind::image, json{{"model", "t2v/s2"}}).error(),
              "t2v/s2 is not a Dreamina image model");
    EXPECT_EQ(split_model(GenerationKind::video, json::object()).error(), "Dreamina needs model");
}

TEST(DreaminaState, ForgettingTheAccountKeepsTheListings) {
    RuntimeState state;
    state.pending_device_code = "code";
    state.canvas_id = "canvas";
    state.draft_nodes["card"] = DraftNode{"p", "n", GenerationKind::video};
    state.approvals["a"] = Approval{"p", "n", GenerationKind::image, "sig", 12};
    state.upload_cache["k"] = "r";
    state.catalogue_cache[GenerationKind::image]["m"] = nlohmann::json::object();
    forget_account(state);
    EXPECT_FALSE(state.pending_device_code || state.canvas_id);
    EXPECT_TRUE(state.draft_nodes.empty() && state.approvals.empty() && state.upload_cache.empty());
    EXPECT_EQ(state.catalogue_cache.at(GenerationKind::image).size(), 1u);
}

TEST(DreaminaCanvasNames, AcceptOnlyDigitAccounts) {
    EXPECT_EQ(canvas_file_name("12345"), "tavik-canvas-12345");
    for (const char* bad : {"", "12a", "../1"}) {
        EXPECT_EQ(canvas_file_name(bad).error(), "Dreamina did not report a usable account id") << bad;
    }
    EXPECT_EQ(adopts_shared_canvas({}), true);
    EXPECT_EQ(adopts_shared_canvas(std::unexpected(std::string("service.20009: not yours"))), false);
    EXPECT_EQ(adopts_shared_canvas(std::unexpected(std::string("service.20010: x"))).error(), "service.20010: x");
}

class DreaminaCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fixtures_);
        forget_account(*runtime());
        write_text(fixtures_ / "account.stdout", R"({"ok":true,"data":{"userId":777}})");
    }
    void TearDown() override { forget_account(*runtime()); }

    std::expected<std::string, std::string> ensure() { return runtime::block_on(ensure_canvas()); }
    std::string calls() const { return read_text(fixtures_ / "calls.log"); }
    fs::path account_file() const { return state_ / "tavik-canvas-777"; }

    test::ScratchDir scratch_{"dreamina-canvas"};
    fs::path fixtures_ = scratch_.path() / "fixtures";
    fs::path state_ = scratch_.path() / "state";
    test::ScopedEnv tool_{"TAVIK_DREAMINA_CLI",
                          (fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas").string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    test::ScopedEnv state_env_{"TAVIK_DREAMINA_STATE_DIR", state_.string()};
};

TEST_F(DreaminaCanvasTest, ANewAccountGetsACanvasThatIsRememberedAndReused) {
    const auto got = ensure();
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(utils::Uuid::parse(*got));
    EXPECT_EQ(read_text(account_file()), *got);
    EXPECT_THAT(calls(), HasSubstr("\"--project-id=" + *got + "\", \"--use\"]"));

    // In memory: no second run of the tool.
    const auto log = calls();
    EXPECT_EQ(ensure(), got);
    EXPECT_EQ(calls(), log);

    // A later process reads the file (padded) and takes that canvas into use.
    forget_account(*runtime());
    write_text(account_file(), "  " + *got + "\n");
    EXPECT_EQ(ensure(), got);
}

TEST_F(DreaminaCanvasTest, TheSharedCanvasIsAdoptedOrLeftAlone) {
    const std::string legacy = "0b7e3c64-3d0f-4b1a-9c39-2f2a4f6d8e10";
    write_text(state_ / "tavik-canvas-id", legacy);
    write_text(account_file(), "not a uuid");
    auto got = ensure();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, legacy);
    EXPECT_EQ(read_text(account_file()), legacy);

    // Refused to this account: a canvas of its own, the shared file untouched.
    forget_account(*runtime());
    fs::remove(account_file());
    fs::remove(fixtures_ / "calls.log");
    write_text(fixtures_ / "Tavik.stdout.1", R"({"ok":false,"error":{"code":"service.20009","message":"not yours"}})");
    got = ensure();
    ASSERT_TRUE(got) << got.error();
    EXPECT_NE(*got, legacy);
    EXPECT_EQ(read_text(account_file()), *got);
    EXPECT_EQ(read_text(state_ / "tavik-canvas-id"), legacy);

    // Any other refusal of the shared canvas ends the call.
    forget_account(*runtime());
    fs::remove(account_file());
    fs::remove(fixtures_ / "calls.log");
    write_text(fixtures_ / "Tavik.stdout.1", R"({"ok":false,"error":{"code":"net","message":"down"}})");
    got = ensure();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "net: down");
    EXPECT_FALSE(fs::exists(account_file()));
}

TEST_F(DreaminaCanvasTest, AnAccountWithoutDigitsIsRefused) {
    write_text(fixtures_ / "account.stdout", R"({"ok":true,"data":{"userId":"ab1"}})");
    const auto got = ensure();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Dreamina did not report a usable account id");
    EXPECT_THAT(calls(), Not(HasSubstr("Tavik")));
}

}  // namespace
}  // namespace tavik::dreamina
