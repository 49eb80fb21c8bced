// The refresh-token file: what reads as a token, compare-before-delete, and
// what other processes can see while saves run: never a file wider than
// 0600, never a torn token, also when the writer is killed mid-save.

#include "server/token_store.hpp"

#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "support/file_text.hpp"
#include "utils/log.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TokenStore : public ::testing::Test {
protected:
    void SetUp() override {
        token_store::set_credential_dir(nullptr);
        current_ = *token_store::sibling_path(token_store::kRefreshTokenFile);
        legacy_ = *token_store::sibling_path(token_store::kLegacyRefreshTokenFile);
        remove_both();
    }
    void TearDown() override { remove_both(); }
    void remove_both() {
        std::error_code ignored;
        fs::remove(current_, ignored);
        fs::remove(legacy_, ignored);
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return 0;
        return info.st_mode & 07777;
    }
    fs::path current_;
    fs::path legacy_;
};

TEST_F(TokenStore, WhatReadsAsAToken) {
    const struct {
        std::optional<std::string> current;
        std::optional<std::string> legacy;
        std::optional<std::string> loaded;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"tok", "old", "tok"},
        {"tok\n", std::nullopt, "tok\n"},            // kept as stored, newline and all
        {" \n\t\n", "old", "old"},                   // blank: the legacy file is asked
        {"", std::nullopt, std::nullopt},
        {std::nullopt, "legacy-only", "legacy-only"},
        {"\xE2\x80\x83", std::nullopt, std::nullopt},  // Unicode white space only
        {"\xFF\xFE", "old", "old"},                  // not UTF-8: a warning, then the legacy file
    };
    for (const auto& c : cases) {
        remove_both();
        if (c.current) test::write_text(current_, *c.current);
        if (c.legacy) test::write_text(legacy_, *c.legacy);
        EXPECT_EQ(token_store::load(), c.loaded) << c.current.value_or("(none)");
    }
}

TEST_F(TokenStore, ClearingDeletesOnlyFilesThatStillHoldTheToken) {
    const struct {
        std::optional<std::string> current;
        std::optional<std::string> legacy;
        bool current_left;
        bool legacy_left;
    } cases[] = {
        {"tok", "other", false, false},  // current matched: legacy goes unconditionally
        {"other", "tok", true, false},
        {"other", "other", true, true},
        {"tok\n", std::nullopt, true, false},  // no trimming when comparing
        {std::nullopt, "tok", false, false},
    };
    for (const auto& c : cases) {
        remove_both();
        if (c.current) test::write_text(current_, *c.current);
        if (c.legacy) test::write_text(legacy_, *c.legacy);
        token_store::clear_if_matches("tok");
        EXPECT_EQ(fs::exists(current_), c.current_left) << c.current.value_or("(none)") << "/" << c.legacy.value_or("(none)");
        EXPECT_EQ(fs::exists(legacy_), c.legacy_left) << c.current.value_or("(none)") << "/" << c.legacy.value_or("(none)");
    }
}

TEST_F(TokenStore, ASaveIsPrivateUnderAnyUmaskAndLeavesNoTemporary) {
    const mode_t old = ::umask(022);
    token_store::save("secret-token");
    ::umask(old);
    EXPECT_EQ(test::read_text(current_), "secret-token");
    EXPECT_EQ(mode_of(current_), 0600u);
    token_store::save("");
    EXPECT_EQ(token_store::load(), std::nullopt) << "an empty save reads as no token";
    for (const auto& entry : fs::directory_iterator(current_.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find("refresh_token_v2."), std::string::npos) << entry.path();
    }
    EXPECT_FALSE(fs::exists(legacy_)) << "the legacy name is never written";

    // A rename that fails (a folder in the way) leaves no temporary either.
    remove_both();
    fs::create_directories(current_ / "blocked");
    log::Capture capture;
    token_store::save("secret-token");
    fs::remove_all(current_);
    for (const auto& entry : fs::directory_iterator(current_.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find("refresh_token_v2."), std::string::npos) << entry.path();
    }
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("secret-token"), std::string::npos) << r.message;
}

TEST_F(TokenStore, AWatcherNeverSeesATokenFileWiderThanOwnerOnly) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, current_.parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
    const mode_t old = ::umask(022);
    std::atomic<bool> done{false};
    std::thread saver([&] {
        for (int i = 0; i < 200; ++i) token_store::save("token-" + std::to_string(i));
        done = true;
    });
    std::size_t seen = 0;
    std::vector<std::string> wide;
    alignas(inotify_event) char buffer[8192];
    const auto drain = [&] {
        for (;;) {
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string_view(event->name).starts_with("refresh_token")) {
                    const fs::path file = current_.parent_path() / event->name;
                    struct stat info {};
                    if (::stat(file.c_str(), &info) == 0) {
                        ++seen;
                        if ((info.st_mode & 077) != 0) wide.push_back(event->name);
                    }
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    };
    while (!done.load()) {
        drain();
        std::this_thread::yield();
    }
    drain();
    saver.join();
    ::umask(old);
    ::close(watch);
    EXPECT_GT(seen, 0u);
    EXPECT_TRUE(wide.empty()) << wide.front();
}

TEST_F(TokenStore, AWriterKilledDuringSavesLeavesTheOldOrTheNewToken) {
    token_store::save("token-a");
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) token_store::save(i % 2 == 0 ? "token-b" : "token-a");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto loaded = token_store::load();
        ASSERT_TRUE(loaded == "token-a" || loaded == "token-b") << loaded.value_or("(none)");
        EXPECT_EQ(mode_of(current_), 0600u);
    }
}

TEST_F(TokenStore, TheClientKeepsMemoryAndFileInStep) {
    auto created = TavikServerClient::create(ServerConfig{});
    ASSERT_TRUE(created);
    const TavikServerClient& client = *created;

    runtime::block_on(client.set_refresh_token_durable("durable"));
    EXPECT_EQ(test::read_text(current_), "durable");
    // Clearing deletes the copy that still holds the old token, and waits.
    runtime::block_on(client.set_refresh_token(std::nullopt));
    EXPECT_FALSE(client.refresh_token_snapshot());
    EXPECT_FALSE(fs::exists(current_));
    // Clearing with nothing held touches nothing.
    test::write_text(current_, "another-process");
    runtime::block_on(client.set_refresh_token(std::nullopt));
    EXPECT_EQ(test::read_text(current_), "another-process");

    // Restoring takes the file's token only while memory holds none.
    EXPECT_TRUE(runtime::block_on(client.restore_persisted_refresh_token()));
    EXPECT_EQ(client.refresh_token_snapshot(), "another-process");
    test::write_text(current_, "newer-on-disk");
    EXPECT_FALSE(runtime::block_on(client.restore_persisted_refresh_token()));
    EXPECT_EQ(client.refresh_token_snapshot(), "another-process");

    // A background save lands without being waited for.
    runtime::block_on(client.set_refresh_token(std::string("background")));
    for (int i = 0; i < 100 && test::read_text(current_) != "background"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(test::read_text(current_), "background");
}

// A sign-in's save runs in the background; a sign-out (or a newer token)
// that follows at once must not be overtaken by it.
TEST_F(TokenStore, ABackgroundSaveNeverBringsBackAnOlderToken) {
    auto created = TavikServerClient::create(ServerConfig{});
    ASSERT_TRUE(created);
    const TavikServerClient& client = *created;
    for (int round = 0; round < 50; ++round) {
        runtime::block_on(client.set_refresh_token("signed-in-" + std::to_string(round)));
        runtime::block_on(client.set_refresh_token(std::nullopt));
    }
    // Time for any save still queued to land.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(current_)) << test::read_text(current_);

    for (int round = 0; round < 50; ++round) {
        runtime::block_on(client.set_refresh_token("older-" + std::to_string(round)));
        runtime::block_on(client.set_refresh_token_durable("newest-" + std::to_string(round)));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(test::read_text(current_), "newest-49");
}

}  // namespace
}  // namespace tavik::server
