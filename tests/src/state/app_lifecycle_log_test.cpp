#include "state/app_lifecycle_log.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "state/save_audit.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::app_lifecycle_log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LifecycleLine, TimeShowsAsFewFractionDigitsAsNeeded) {
    const sys_seconds base = sys_days{2026y / 1 / 2} + 3h + 4min + 5s;
    const struct {
        system_clock::duration fraction;
        const char* time;
    } cases[] = {
        {nanoseconds(0), "2026-01-02T03:04:05+00:00"},
        {milliseconds(120), "2026-01-02T03:04:05.120+00:00"},
        {microseconds(1), "2026-01-02T03:04:05.000001+00:00"},
        {nanoseconds(7), "2026-01-02T03:04:05.000000007+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_line(base + c.fraction, 42, "exit-requested", "code=None confirmed=false"),
                  std::string(c.time) + " pid=42 event=exit-requested code=None confirmed=false");
    }
}

TEST(SaveAudit, RotatesOnlyPastTheLimit) {
    test::ScratchDir dir("audit");
    const fs::path log = dir.path() / "lifecycle.log";
    const fs::path rotated = dir.path() / "lifecycle.log.1";

    std::ofstream(log, std::ios::binary) << std::string(commands::project::save_audit::ROTATE_BYTES, 'x');
    record_to(log, "launch", "version=1.0.0");
    EXPECT_FALSE(fs::exists(rotated));
    EXPECT_GT(fs::file_size(log), commands::project::save_audit::ROTATE_BYTES);

    record_to(log, "exit", "restart=false");  // now past the limit
    EXPECT_TRUE(fs::exists(rotated));
    const std::string fresh = read_all(log);
    EXPECT_NE(fresh.find(" event=exit restart=false\n"), std::string::npos);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

}  // namespace
}  // namespace tavik::app_lifecycle_log
