#include "server/identity_cache.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "server/token_store.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;

types::UserResponse user(std::string id) {
    types::UserResponse u;
    u.user_id = std::move(id);
    u.email = "a@example.test";
    u.name = "A";
    u.profession = "editor";
    u.profile_complete = true;
    u.created_at = "2026-01-01T00:00:00Z";
    return u;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class IdentityCache : public ::testing::Test {
protected:
    void SetUp() override {
        token_store::set_credential_dir(nullptr);
        identity_path_ = *token_store::sibling_path(identity_cache::kIdentityFile);
        token_path_ = *token_store::sibling_path(token_store::kRefreshTokenFile);
        identity_cache::clear();
    }
    void TearDown() override {
        identity_cache::clear();
        std::error_code ignored;
        fs::remove(token_path_, ignored);
    }
    fs::path identity_path_;
    fs::path token_path_;
};

TEST_F(IdentityCache, SaveKeepsTheUserInMemoryAndWritesCompactPrivateJson) {
    runtime::block_on(identity_cache::save(user("u-1")));
    // No refresh token is stored, so this answer can only come from memory.
    ASSERT_TRUE(identity_cache::load());
    EXPECT_EQ(identity_cache::load()->user_id, "u-1");
    EXPECT_EQ(read_all(identity_path_),
              R"({"user_id":"u-1","email":"a@example.test","name":"A","avatar_url":"","profession":"editor",)"
              R"("profile_complete":true,"created_at":"2026-01-01T00:00:00Z","country_code":null,"region":null,)"
              R"("industry":"","major":"","goal":"","team_size":"","age_range":"","gender":"",)"
              R"("enrichment_dismissed_until":null})");
    struct stat info {};
    ASSERT_EQ(::stat(identity_path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    identity_cache::clear();
    EXPECT_FALSE(identity_cache::load());
    EXPECT_FALSE(fs::exists(identity_path_));
}

TEST_F(IdentityCache, TheFileCountsOnlyWhileARefreshTokenIsStoredAndParses) {
    write_all(identity_path_, R"({"user_id":"u-2","email":"e","name":"n","avatar_url":"","profession":"p",)"
                              R"("profile_complete":false,"created_at":"c","extra":1})");
    EXPECT_FALSE(identity_cache::load()) << "no stored sign-in";

    write_all(token_path_, "refresh-token");
    auto loaded = identity_cache::load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->user_id, "u-2");
    EXPECT_EQ(loaded->industry, "");

    for (std::string_view broken : {"{", R"({"user_id":"u-3"})", R"({"user_id":null})"}) {
        write_all(identity_path_, broken);
        EXPECT_FALSE(identity_cache::load()) << broken;
    }
}

TEST_F(IdentityCache, MemoryWinsOverTheFile) {
    write_all(token_path_, "refresh-token");
    runtime::block_on(identity_cache::save(user("u-live")));
    write_all(identity_path_, R"({"user_id":"u-file","email":"e","name":"n","avatar_url":"","profession":"p",)"
                              R"("profile_complete":false,"created_at":"c"})");
    EXPECT_EQ(identity_cache::load()->user_id, "u-live");
}

// A server answer that was on its way when the user signed out must not
// sign them back in: neither one that arrives after the sign-out, nor one
// whose file is being written while it happens.
TEST_F(IdentityCache, ASignOutWinsOverASaveThatBeganBeforeIt) {
    const std::uint64_t before = identity_cache::generation();
    identity_cache::clear();
    runtime::block_on(identity_cache::save(user("u-late"), before));
    EXPECT_FALSE(identity_cache::load());
    EXPECT_FALSE(fs::exists(identity_path_));

    // Hold the file so the save stops between remembering and writing.
    const auto file_lock = utils::destination_lock(identity_path_);
    auto held = runtime::block_on(file_lock->lock());
    auto saving = asio::co_spawn(runtime::async_pool(), identity_cache::save(user("u-racing")), asio::use_future);
    for (int i = 0; i < 500 && !identity_cache::load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(identity_cache::load());
    identity_cache::clear();
    held.release();
    saving.get();
    EXPECT_FALSE(identity_cache::load());
    EXPECT_FALSE(fs::exists(identity_path_));

    // A save after the sign-out is a new sign-in and counts.
    runtime::block_on(identity_cache::save(user("u-next")));
    EXPECT_EQ(identity_cache::load()->user_id, "u-next");
    EXPECT_TRUE(fs::exists(identity_path_));
}

}  // namespace
}  // namespace tavik::server
