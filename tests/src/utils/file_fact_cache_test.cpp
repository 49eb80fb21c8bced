#include "utils/file_fact_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "utils/uuid.hpp"

namespace tavik::utils {
namespace {

namespace fs = std::filesystem;

// A file's fact is probed once, again when the file changes, never for what
// is not a regular file; a full cache starts over rather than grow.
TEST(FileFactCache, ProbesOncePerVersionOfAFile) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("file-fact-" + Uuid::v4().to_simple_string());
    fs::create_directories(dir);
    const fs::path file = dir / "a.mov";
    std::ofstream(file) << "one";
    int probes = 0;
    bool answer = true;
    const auto probe = [&](const fs::path&) {
        ++probes;
        return answer;
    };
    FileFactCache cache(2);
    EXPECT_TRUE(cache.get(file, probe));
    answer = false;
    EXPECT_TRUE(cache.get(file, probe)) << "kept while the file stays";
    EXPECT_EQ(probes, 1);

    std::ofstream(file, std::ios::app) << "two";  // a new size
    EXPECT_FALSE(cache.get(file, probe));
    timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};  // same size, another time
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    answer = true;
    EXPECT_TRUE(cache.get(file, probe));
    EXPECT_EQ(probes, 3);

    EXPECT_FALSE(cache.get(dir, probe));
    EXPECT_FALSE(cache.get(dir / "missing.mov", probe));
    EXPECT_EQ(probes, 3);

    for (const char* name : {"b.mov", "c.mov"}) {
        std::ofstream(dir / name) << name;
        cache.get(dir / name, probe);
    }
    cache.get(file, probe);
    EXPECT_EQ(probes, 6) << "the third path cleared the full cache";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavik::utils
