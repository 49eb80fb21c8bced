#include "crash_marker/markers.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crash_marker/crash_marker.hpp"
#include "base/panic.hpp"
#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"
#include "utils/uuid.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string new_id() { return utils::Uuid::v4().to_simple_string(); }

TEST(AppFrames, KeepsOurNumberedFramesInOrderUpToTwelve) {
    const std::string text =
        "0: tavik::crash_marker::write_panic_marker(std::basic_string_view<char>)\n"
        "  1:   tavik::panic(std::basic_string_view<char>, std::source_location)  \n"
        "2: std::thread::_State_impl<...>::_M_run()\n"
        "x3: tavik::not_a_frame()\n"
        "4 tavik::no_separator()\n"
        ": taviklang::unnumbered()\n"
        "5: tavik_app::lookalike()\n";
    EXPECT_THAT(crash_marker::app_frames(text),
                ::testing::ElementsAre("tavik::panic(std::basic_string_view<char>, std::source_location)",
                                       "taviklang::unnumbered()"));
    std::string many;
    for (int i = 0; i < 20; ++i) many += std::to_string(i) + ": tavik::f" + std::to_string(i) + "()\n";
    auto frames = crash_marker::app_frames(many);
    ASSERT_EQ(frames.size(), crash_marker::STACK_FRAMES);
    EXPECT_EQ(frames.front(), "tavik::f0()");
    EXPECT_EQ(frames.back(), "tavik::f11()");
}

[[gnu::noinline]] std::string render_here() { return crash_marker::render_backtrace(); }

TEST(AppFrames, RenderedStackNamesTheCaller) {
    const std::string rendered = render_here();
    const auto frames = crash_marker::app_frames(rendered);
    ASSERT_FALSE(frames.empty()) << rendered;
    EXPECT_THAT(frames.front(), HasSubstr("render_here"));
}

TEST(ReadMarker, RewritesAMalformedIdAndIgnoresNonObjects) {
    test::ScratchDir dir("markers");
    const fs::path marker = dir.path() / "tavik-panic-marker.a.json";
    write_text(marker, R"({"incident_id":"short","message":"m"})");
    auto read = crash_marker::read_marker_at(marker);
    ASSERT_TRUE(read);
    const std::string id = (*read)["incident_id"].get<std::string>();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(json::parse(read_all(marker))["incident_id"], id);
    EXPECT_EQ(read_all(marker).find(' '), std::string::npos);  // compact

    // A well-formed id is kept, byte for byte; an upper-case one is not.
    const std::string kept = new_id();
    write_text(marker, R"({"incident_id":")" + kept + R"("})");
    EXPECT_EQ((*crash_marker::read_marker_at(marker))["incident_id"], kept);
    std::string upper = kept;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    write_text(marker, R"({"incident_id":")" + upper + R"("})");
    EXPECT_NE((*crash_marker::read_marker_at(marker))["incident_id"], upper);

    for (const char* other : {"[1,2]", "42", "{not json", ""}) {
        write_text(marker, other);
        EXPECT_FALSE(crash_marker::read_marker_at(marker)) << other;
    }
}

TEST(MarkerPaths, ListsEachFamilyOnceSorted) {
    test::ScratchDir dir("markers");
    for (const char* name : {"tavik-panic-marker.json", "tavik-panic-marker.b.json", "tavik-panic-marker.a.json",
                             "tavik-panic-marker.a.txt", "tavik-run-marker.json",
                             "tavik-run-marker.previous.json", "tavik-run-marker.previous.x.json"}) {
        write_text(dir.path() / name, "{}");
    }
    const auto panic = crash_marker::panic_marker_paths(dir.path() / "tavik-panic-marker.json");
    EXPECT_THAT(panic, ::testing::ElementsAre(dir.path() / "tavik-panic-marker.a.json",
                                              dir.path() / "tavik-panic-marker.b.json",
                                              dir.path() / "tavik-panic-marker.json"));
    const auto previous = crash_marker::previous_run_marker_paths(dir.path() / "tavik-run-marker.json");
    EXPECT_THAT(previous, ::testing::ElementsAre(dir.path() / "tavik-run-marker.previous.json",
                                                 dir.path() / "tavik-run-marker.previous.x.json"));
    EXPECT_TRUE(crash_marker::panic_marker_paths(dir.path() / "missing" / "x.json").empty());
}

TEST(Quarantine, ALargeMarkerBecomesAnExcerptRecord) {
    test::ScratchDir dir("markers");
    const std::string id = new_id();
    const fs::path marker = dir.path() / ("tavik-panic-marker." + id + ".json");
    const std::string head = R"({"incident_id":")" + id + R"(","message":")";
    const std::string text = head + std::string(300'000 - head.size() - 2, 'm') + "\"}";
    ASSERT_EQ(text.size(), 300'000u);
    write_text(marker, text);

    auto moved = crash_marker::quarantine_marker_paths({marker}, id);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_FALSE(fs::exists(marker));
    const fs::path placed = dir.path() / "crash-marker-quarantine" /
                            ("tavik-panic-marker." + id + "." + id + ".json");
    const json record = json::parse(read_all(placed));
    EXPECT_EQ(record["truncated"], true);
    EXPECT_EQ(record["original_bytes"], 300000);
    EXPECT_EQ(record["incident_id"], id);
    EXPECT_TRUE(record["kind"].is_null());
    EXPECT_EQ(record["excerpt"].get<std::string>(), text.substr(0, crash_marker::EXCERPT_CHARS));
    EXPECT_EQ(fs::status(dir.path() / "crash-marker-quarantine").permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST(Quarantine, PruningDropsOnlyTheOldestAndNeverTheNewcomer) {
    test::ScratchDir dir("markers");
    const fs::path quarantine = dir.path() / "crash-marker-quarantine";
    fs::create_directories(quarantine);
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 100; ++i) {
        const fs::path file = quarantine / ("old-" + std::to_string(1000 + i) + ".json");
        write_text(file, std::string(2000, 'o'));
        fs::last_write_time(file, now - std::chrono::hours(200 - i));
    }
    // The incoming marker is older than all of them: a move keeps its time.
    const std::string id = new_id();
    const fs::path marker = dir.path() / ("tavik-panic-marker." + id + ".json");
    const std::string head = R"({"incident_id":")" + id + R"(","pad":")";
    write_text(marker, head + std::string(2000 - head.size() - 2, 'p') + "\"}");
    fs::last_write_time(marker, now - std::chrono::hours(1000));

    auto moved = crash_marker::quarantine_marker_paths({marker}, id);
    ASSERT_TRUE(moved) << moved.error();
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(quarantine)) ++count;
    EXPECT_EQ(count, 100u);
    EXPECT_FALSE(fs::exists(quarantine / "old-1000.json"));
    EXPECT_TRUE(fs::exists(quarantine / "old-1001.json"));
    EXPECT_TRUE(fs::exists(quarantine / ("tavik-panic-marker." + id + "." + id + ".json")));
}

TEST(Quarantine, LeavesOtherIdsAndReportsRunIds) {
    test::ScratchDir dir("markers");
    const std::string id = new_id();
    const std::string other = new_id();
    const fs::path mine = dir.path() / "tavik-panic-marker.1.json";
    const fs::path theirs = dir.path() / "tavik-panic-marker.2.json";
    write_text(mine, R"({"incident_id":")" + id + R"(","run_incident_id":"run-1"})");
    write_text(theirs, R"({"incident_id":")" + other + R"("})");
    auto moved = crash_marker::quarantine_marker_paths({mine, theirs}, id);
    ASSERT_TRUE(moved);
    EXPECT_THAT(*moved, ::testing::ElementsAre("run-1"));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(theirs));
}

// The cases below need the once-per-process marker slots: one child each.
class MarkerChild : public ::testing::Test {
protected:
    void SetUp() override {
        test::prepare_child_processes();
        ::setenv(crash_marker::MARKER_DIR_ENV.data(), dir_.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv(crash_marker::MARKER_DIR_ENV.data()); }

    // Prints the offered marker to stderr and ends the child with 0.
    [[noreturn]] static void print_offered() {
        auto marker = crash_marker::take_marker();
        std::fprintf(stderr, "offered=%s\n", marker ? marker->dump().c_str() : "none");
        std::_Exit(0);
    }

    test::ScratchDir dir_{"markerchild"};
};

TEST_F(MarkerChild, KilledRunIsOfferedAsUncleanExitAtTheNextLaunch) {
    EXPECT_EXIT(
        {
            crash_marker::set_marker_dir();
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const std::string survivor = read_all(dir_.path() / crash_marker::RUN_MARKER_NAME);
    ASSERT_FALSE(survivor.empty());
    const std::string id = json::parse(survivor)["incident_id"];

    EXPECT_EXIT(
        {
            crash_marker::set_marker_dir();
            print_offered();
        },
        ::testing::ExitedWithCode(0),
        AllOf(HasSubstr(R"("kind":"unclean_exit")"), HasSubstr(R"("incident_id":")" + id + "\"")));
    EXPECT_EQ(crash_marker::previous_run_marker_paths(dir_.path() / crash_marker::RUN_MARKER_NAME).size(), 1u);
    EXPECT_EQ(fs::status(dir_.path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(MarkerChild, OrderlyExitLeavesNothingToOffer) {
    EXPECT_EXIT(
        {
            crash_marker::set_marker_dir();
            crash_marker::clear_run_marker();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            crash_marker::set_marker_dir();
            print_offered();
        },
        ::testing::ExitedWithCode(0), HasSubstr("offered=none"));
}

TEST_F(MarkerChild, WorkerPanicIsOfferedInTheSameRunAndAckClearsItsRun) {
    EXPECT_EXIT(
        {
            crash_marker::install_panic_hook();
            crash_marker::set_marker_dir();
            const std::string run_id =
                json::parse(read_all(crash_marker::run_marker_path()))["incident_id"];
            // An earlier run's survivor with the same id as this run: the
            // panic's acknowledgement must take it along.
            std::ofstream(dir_.path() / "tavik-run-marker.previous.t.json")
                << R"({"incident_id":")" << run_id << R"(","kind":"unclean_exit"})";
            std::thread worker([] {
                try {
                    panic("worker gave up");
                } catch (const PanicError&) {
                }
            });
            worker.join();
            auto marker = crash_marker::take_marker();
            if (!marker || (*marker)["message"] != "worker gave up" || (*marker)["run_incident_id"] != run_id ||
                marker->contains("kind")) {
                std::fprintf(stderr, "unexpected=%s\n", marker ? marker->dump().c_str() : "none");
                std::_Exit(1);
            }
            std::fprintf(stderr, "offered=%s\n", marker->dump().c_str());
            crash_marker::acknowledge_marker((*marker)["incident_id"].get<std::string>());
            print_offered();
        },
        ::testing::ExitedWithCode(0),
        AllOf(HasSubstr("tavik::panic("), HasSubstr("offered=none")));
}

}  // namespace
}  // namespace tavik
