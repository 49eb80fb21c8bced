#include "base/fatal_signal.hpp"

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crash_marker/crash_marker.hpp"
#include "crash_marker/sigterm.hpp"
#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FatalSignalLine, CutsAtItsCapacityAndFormatsNumbers) {
    fatal_signal::Line line;
    line.push_dec(0);
    line.push(" ");
    line.push_dec(18446744073709551615ull);
    line.push(" ");
    line.push_hex(0xdeadbeef);
    EXPECT_EQ(line.view(), "0 18446744073709551615 0x00000000deadbeef");

    fatal_signal::Line full;
    for (int i = 0; i < 40; ++i) full.push("0123456789");
    EXPECT_EQ(full.size(), fatal_signal::Line::CAPACITY);
    full.push_hex(1);
    EXPECT_EQ(full.size(), fatal_signal::Line::CAPACITY);
}

TEST(FatalSignalLine, HeaderNamesTheSignalAndFault) {
    siginfo_t info{};
    info.si_code = -6;  // zero-extended from 32 bits
    info.si_addr = reinterpret_cast<void*>(0x10);
    EXPECT_EQ(fatal_signal::header(11, &info, 42, 1700000000).view(),
              "\n=== tavik fatal signal 11 (SIGSEGV) pid=42 time=1700000000 code=0x00000000fffffffa "
              "addr=0x0000000000000010\n");
    EXPECT_EQ(fatal_signal::header(9, nullptr, 1, 0).view(), "\n=== tavik fatal signal 9 (?) pid=1 time=0\n");
    EXPECT_EQ(fatal_signal::signal_name(SIGUSR1), "?");
    EXPECT_EQ(fatal_signal::signal_name(SIGKILL), "?");
    EXPECT_EQ(fatal_signal::signal_name(SIGBUS), "SIGBUS");
}

// The fault each case raises, from inside the child.
[[noreturn]] void fault(int signal) {
    switch (signal) {
        case SIGSEGV: {
            volatile std::uintptr_t address = 0x10;
            *reinterpret_cast<volatile int*>(address) = 1;
            break;
        }
        case SIGBUS: {
            // Touching a mapped page past the end of an empty file.
            char name[] = "/tmp/tavik-sigbus-XXXXXX";
            int fd = ::mkstemp(name);
            ::unlink(name);
            auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
            (void)page[0];
            break;
        }
        case SIGABRT:
            std::abort();
    }
    std::_Exit(3);
}

class FatalSignalChild : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { test::prepare_child_processes(); }
    test::ScratchDir dir_{"fatal"};
    fs::path log_ = dir_.path() / "tavik-fatal-signal.log";
};

TEST_P(FatalSignalChild, ReportsToStderrAndLogThenEndsByTheSignal) {
    const int signal = GetParam();
    const std::string name(fatal_signal::signal_name(signal));
    const std::string header = "\n=== tavik fatal signal " + std::to_string(signal) + " \\(" + name +
                               "\\) pid=[0-9]+ time=[0-9]+ code=0x[0-9a-f]{16} addr=0x[0-9a-f]{16}\n";
    const std::string report = header + "([^\n]*\n)*=== end\n";
    EXPECT_EXIT(
        {
            fatal_signal::install(log_);
            fault(signal);
        },
        ::testing::KilledBySignal(signal), ContainsRegex(report));
    const std::string logged = read_all(log_);
    EXPECT_TRUE(std::regex_search(logged, std::regex(report, std::regex::extended))) << logged;
    // At least the faulting frame is symbolised into the log.
    EXPECT_GT(std::count(logged.begin(), logged.end(), '\n'), 3);
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalChild, ::testing::Values(SIGSEGV, SIGBUS, SIGABRT),
                         [](const auto& param_info) { return std::string(fatal_signal::signal_name(param_info.param)).substr(3); });

void note_previous(int, siginfo_t*, void*) {
    constexpr char text[] = "previous handler ran\n";
    (void)!::write(STDERR_FILENO, text, sizeof text - 1);
}

TEST_F(FatalSignalChild, ChainsThePreviousSiginfoHandler) {
    EXPECT_EXIT(
        {
            struct sigaction previous {};
            previous.sa_sigaction = &note_previous;
            previous.sa_flags = SA_SIGINFO;
            sigaction(SIGABRT, &previous, nullptr);
            fatal_signal::install(log_);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), ContainsRegex("=== end\nprevious handler ran\n"));
}

void fault_again(int, siginfo_t*, void*) { ::raise(SIGABRT); }

TEST_F(FatalSignalChild, ASecondSignalWritesNothing) {
    // The chained handler raises another fatal signal mid-report.
    EXPECT_EXIT(
        {
            struct sigaction previous {};
            previous.sa_sigaction = &fault_again;
            previous.sa_flags = SA_SIGINFO;
            sigaction(SIGSEGV, &previous, nullptr);
            fatal_signal::install(log_);
            fault(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGABRT), AllOf(HasSubstr("(SIGSEGV)"), Not(HasSubstr("(SIGABRT)"))));
    const std::string logged = read_all(log_);
    EXPECT_THAT(logged, AllOf(HasSubstr("(SIGSEGV)"), Not(HasSubstr("(SIGABRT)"))));
}

TEST_F(FatalSignalChild, LogRestartsOnlyPastItsLimit) {
    for (std::uintmax_t size : {fatal_signal::LOG_LIMIT_BYTES, fatal_signal::LOG_LIMIT_BYTES + 1}) {
        std::ofstream(log_, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        EXPECT_EXIT(
            {
                fatal_signal::install(log_);
                std::abort();
            },
            ::testing::KilledBySignal(SIGABRT), HasSubstr("=== end"));
        const std::string logged = read_all(log_);
        if (size == fatal_signal::LOG_LIMIT_BYTES) {
            EXPECT_GT(logged.size(), size);
            EXPECT_EQ(logged.front(), 'x');
        } else {
            EXPECT_LT(logged.size(), size);
            EXPECT_TRUE(logged.starts_with("\n=== tavik fatal signal 6 (SIGABRT)"));
        }
    }
}

TEST_F(FatalSignalChild, SigtermRemovesTheRunMarkerAndEndsBySigterm) {
    ::setenv(crash_marker::MARKER_DIR_ENV.data(), dir_.path().c_str(), 1);
    const fs::path run = dir_.path() / crash_marker::RUN_MARKER_NAME;
    EXPECT_EXIT(
        {
            crash_marker::set_marker_dir();
            if (!fs::exists(run)) std::_Exit(4);
            ::kill(::getpid(), SIGTERM);
            ::pause();
        },
        ::testing::KilledBySignal(SIGTERM), "");
    ::unsetenv(crash_marker::MARKER_DIR_ENV.data());
    EXPECT_FALSE(fs::exists(run));
    // And the fatal-signal log was opened in the marker folder.
    EXPECT_TRUE(fs::exists(log_));
}

TEST_F(FatalSignalChild, SigtermPathWithNulArmsNothing) {
    EXPECT_EXIT(
        {
            crash_marker::sigterm::clear_run_marker_on_sigterm(std::string("a\0b", 3));
            struct sigaction current {};
            sigaction(SIGTERM, nullptr, &current);
            std::_Exit(current.sa_handler == SIG_DFL ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik
