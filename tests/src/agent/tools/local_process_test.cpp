// The local process runner, outside the sandbox: the bounded capture of a
// stream, which environment variables a child may see, exit statuses, and
// the supervisor's time limit, cancellation and drain, with no process of
// the run's group left behind.

#include "agent/tools/local_process.hpp"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::local_process {
namespace {

using namespace std::chrono_literals;

Prepared sh(std::string script) {
    Prepared prepared;
    prepared.command.program = "/bin/sh";
    prepared.command.arguments = {"-c", std::move(script)};
    return prepared;
}

Finished run(std::string script, std::chrono::milliseconds timeout = 20s, std::function<bool()> cancelled = {},
             RunnerTimes times = {}) {
    auto finished = runtime::block_on(run_to_end(sh(std::move(script)), timeout, std::move(cancelled), times));
    EXPECT_TRUE(finished) << (finished ? "" : std::strerror(finished.error()));
    return finished ? std::move(*finished) : Finished{};
}

// Whether any process still carries `marker` on its command line.
bool any_process_with(const std::string& marker) {
    auto listed = runtime::block_on(run_to_end(sh("ps -eo args= | grep -F -- '" + marker + "' | grep -v grep || true"), 10s, {}));
    return listed && !listed->stdout_capture.text().empty();
}

TEST(LocalProcessCapture, KeepsTheHeadAndTailAndCountsTheRest) {
    struct Case {
        std::size_t limit;
        std::size_t written;
        std::size_t head_cap;
        std::uint64_t dropped;
    };
    const Case cases[] = {
        {kStdoutLimit, kStdoutLimit, 20480, 0},      // exactly the limit: nothing left out
        {kStdoutLimit, kStdoutLimit + 1, 20480, 1},  // one byte more
        {kStderrLimit, 20000, 3276, 20000 - 8192},   // the 3,276 / 4,916 split
        {10, 3, 4, 0},
    };
    for (const auto& c : cases) {
        Capture capture(c.limit);
        std::string stream;
        for (std::size_t i = 0; i < c.written; ++i) stream.push_back(static_cast<char>('a' + i % 26));
        // Pushed in uneven pieces, as pipes deliver them.
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + (at * 7) % 9000);
            capture.push(std::string_view(stream).substr(at, piece));
            at += piece;
        }
        capture.push("");
        EXPECT_EQ(capture.head_cap(), c.head_cap);
        EXPECT_EQ(capture.tail_cap(), c.limit - c.head_cap);
        EXPECT_EQ(capture.dropped(), c.dropped) << c.written;
        EXPECT_EQ(capture.kept() + capture.dropped(), c.written);
        const std::string text = capture.text();
        if (c.dropped == 0) {
            EXPECT_EQ(text, stream);
        } else {
            const std::string head = stream.substr(0, c.head_cap);
            const std::string tail = stream.substr(stream.size() - (c.limit - c.head_cap));
            EXPECT_EQ(text, head + "\n[\u2026 " + std::to_string(c.dropped) + " bytes not shown \u2026]\n" + tail);
        }
    }
}

TEST(LocalProcessCapture, ACharacterCutAtTheHeadShowsAsReplacement) {
    Capture capture(10);  // head 4, tail 6
    capture.push("abc\xC3\xA9");  // "é" straddles the head's end
    EXPECT_EQ(capture.text(), "abc\uFFFD\uFFFD");
}

TEST(LocalProcessEnvironment, SecretNamesStayOut) {
    for (const char* secret : {"SERVICE_TOKEN", "db_password", "SSH_AUTH_SOCK", "MONKEY", "aws_secret", "MY_PASSWD",
                               "GOOGLE_CREDENTIALS", "Api_Key"}) {
        EXPECT_TRUE(is_secret_name(secret)) << secret;
    }
    for (const char* plain : {"PATH", "HOME", "LANG", "TERM", "EDITOR"}) EXPECT_FALSE(is_secret_name(plain)) << plain;

    ::setenv("TAVIK_TEST_SERVICE_TOKEN", "s3cr3t", 1);
    ::setenv("TAVIK_TEST_PLAIN", "shown", 1);
    const auto env = child_env();
    const auto has = [&](std::string_view name) {
        return std::ranges::any_of(env, [&](const auto& pair) { return pair.first == name; });
    };
    EXPECT_FALSE(has("TAVIK_TEST_SERVICE_TOKEN"));
    EXPECT_TRUE(has("TAVIK_TEST_PLAIN"));
    ::unsetenv("TAVIK_TEST_SERVICE_TOKEN");
    ::unsetenv("TAVIK_TEST_PLAIN");
}

TEST(LocalProcessRunner, StatusesAndBothStreams) {
    const auto three = run("echo out; echo err >&2; exit 3");
    EXPECT_EQ(three.exit_code, 3);
    EXPECT_EQ(three.stdout_capture.text(), "out\n");
    EXPECT_EQ(three.stderr_capture.text(), "err\n");
    EXPECT_FALSE(three.timed_out || three.cancelled);

    const auto signalled = run("kill -TERM $$");
    EXPECT_EQ(signalled.exit_code, std::nullopt);
    EXPECT_FALSE(signalled.timed_out || signalled.cancelled);

    // Output past the limits is cut in the middle, never an error.
    const auto loud = run("head -c 200000 /dev/zero | tr '\\0' x; head -c 9000 /dev/zero | tr '\\0' y >&2");
    EXPECT_EQ(loud.exit_code, 0);
    EXPECT_EQ(loud.stdout_capture.dropped(), 200000u - kStdoutLimit);
    EXPECT_EQ(loud.stderr_capture.dropped(), 9000u - kStderrLimit);

    auto missing = runtime::block_on(run_to_end(
        [] {
            Prepared p;
            p.command.program = "/nonexistent/tool";
            return p;
        }(),
        5s, {}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
}

TEST(LocalProcessRunner, ATimeOutStopsTheWholeGroup) {
    const std::string marker = "tavik-runner-timeout-" + std::to_string(::getpid());
    const auto stopped = run("sh -c 'sleep 60; echo " + marker + "' & echo started; sleep 60", 500ms);
    EXPECT_TRUE(stopped.timed_out);
    EXPECT_EQ(stopped.exit_code, std::nullopt);
    EXPECT_EQ(stopped.stdout_capture.text(), "started\n");
    EXPECT_FALSE(any_process_with(marker));
}

TEST(LocalProcessRunner, AHolderOfTheOutputIsCutOffAfterTheDrain) {
    // The child exits at once; its background sleeper keeps stdout open.
    // The drain (shortened here) ends the read, not the sleeper's minute.
    const auto started = std::chrono::steady_clock::now();
    const auto done = run("sleep 57.25 & echo early", 20s, {}, RunnerTimes{250ms, 200ms});
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(done.stdout_capture.text(), "early\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // A normal exit kills nothing: the sleeper is still there.
    EXPECT_TRUE(any_process_with("sleep 57.25"));
    (void)runtime::block_on(run_to_end(sh("pkill -f 'sleep 57[.]25' || true"), 5s, {}));
}

TEST(LocalProcessRunner, ACancelIsSeenAtTheNextTick) {
    std::atomic<int> asked{0};
    auto cancelled = [&] { return ++asked >= 3; };  // the third test says yes
    const auto done = run("sleep 30", 20s, cancelled, RunnerTimes{20ms, 100ms});
    EXPECT_TRUE(done.cancelled);
    EXPECT_FALSE(done.timed_out);
    EXPECT_EQ(done.exit_code, std::nullopt);
    EXPECT_EQ(asked.load(), 3);  // the first test at once, then one per tick until yes
}

}  // namespace
}  // namespace tavik::commands::agent_tools::local_process
