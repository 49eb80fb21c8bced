// The subsystem's small shared rules: windows, vectors, the progress record,
// memory admission and the error's texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "media_embeddings/error.hpp"
#include "media_embeddings/index.hpp"
#include "media_embeddings/policy.hpp"
#include "media_embeddings/progress.hpp"
#include "media_embeddings/resources.hpp"

namespace tavik::media_embeddings {
namespace {

TEST(MediaEmbeddingsRecords, WindowPolicy) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        bool image;
        double duration;
        std::uint32_t count;  // 0: refused
        const char* error;
    };
    const Case cases[] = {
        {false, 30.0, 1, nullptr},
        {false, 30.5, 2, nullptr},
        {false, 65.0, 3, nullptr},
        {false, 4.9e-324, 1, nullptr},
        {false, 0.0, 0, "Media has no measurable duration"},
        {false, -1.0, 0, "Media has no measurable duration"},
        {false, nan, 0, "Media has no measurable duration"},
        {false, inf, 0, "Media has no measurable duration"},
        {true, nan, 1, nullptr},
        {true, 0.0, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        auto count = policy::window_count(c.image, c.duration);
        if (c.error != nullptr) {
            ASSERT_FALSE(count);
            EXPECT_TRUE(count.error().is_invalid(c.error)) << count.error().display();
        } else {
            ASSERT_TRUE(count) << count.error().display();
            EXPECT_EQ(*count, c.count);
        }
    }
    // The largest duration whose frame position at 30 fps still fits.
    double largest = 2147483647.0 / 30.0;
    while (largest * 30.0 > 2147483647.0) largest = std::nextafter(largest, 0.0);
    while (std::nextafter(largest, 1e300) * 30.0 <= 2147483647.0) largest = std::nextafter(largest, 1e300);
    EXPECT_EQ(*policy::window_count(false, largest), 2386093u);
    EXPECT_TRUE(policy::window_count(false, std::nextafter(largest, 1e300))
                    .error()
                    .is_invalid("Duration exceeds the MLT analysis frame range"));
    EXPECT_EQ(*policy::window_at(false, 0, 30.5), (SourceWindow{0, 30}));
    EXPECT_EQ(*policy::window_at(false, 1, 30.5), (SourceWindow{30, 30.5}));
    EXPECT_EQ(*policy::window_at(true, 0, 12.0), (SourceWindow{0, 0}));
    EXPECT_TRUE(policy::window_at(true, 1, 12.0).error().is_invalid("Source window is out of range"));
    EXPECT_TRUE(policy::window_at(false, 2, 30.5).error().is_invalid("Source window is out of range"));
    EXPECT_TRUE(policy::window_at(false, 0, 0.0).error().is_invalid("Media has no measurable duration"));
}

std::vector<float> unit(std::size_t n, float sum_of_squares = 1.0f) {
    return std::vector<float>(n, std::sqrt(sum_of_squares / static_cast<float>(n)));
}

TEST(MediaEmbeddingsRecords, VectorValidity) {
    EXPECT_TRUE(index::valid_vector(unit(256)));
    EXPECT_TRUE(index::valid_vector(unit(256, 1.009f)));
    EXPECT_FALSE(index::valid_vector(unit(255)));
    EXPECT_FALSE(index::valid_vector(unit(257)));
    EXPECT_FALSE(index::valid_vector(unit(256, 0.989f)));
    EXPECT_FALSE(index::valid_vector(unit(256, 1.02f)));
    auto with_nan = unit(256);
    with_nan[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(index::valid_vector(with_nan));
    auto with_inf = unit(256);
    with_inf[0] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(index::valid_vector(with_inf));
}

TEST(MediaEmbeddingsRecords, ProgressRecordBelongsToItsNewestWindow) {
    const auto project = utils::Uuid::v4();
    auto first = progress::Window::start(project, "a");
    EXPECT_EQ(*progress::snapshot(project), (nlohmann::json{{"media_id", "a"}, {"phase", "preparing"}}));
    {
        auto second = progress::Window::start(project, "b");
        first.phase("embedding");  // an older window changes nothing
        EXPECT_EQ(*progress::snapshot(project), (nlohmann::json{{"media_id", "b"}, {"phase", "preparing"}}));
        second.phase("sampling");
        EXPECT_EQ((*progress::snapshot(project))["phase"], "sampling");
        EXPECT_FALSE(progress::snapshot(utils::Uuid::v4()));
        EXPECT_FALSE(progress::snapshot(std::nullopt));
        {
            auto moved = std::move(first);  // the older window ends here
        }
        EXPECT_EQ((*progress::snapshot(project))["media_id"], "b");
    }
    EXPECT_FALSE(progress::snapshot(project));
    auto without = progress::Window::start(std::nullopt, "c");
    EXPECT_EQ((*progress::snapshot(std::nullopt))["media_id"], "c");
}

constexpr std::uint64_t kMiB = 1024ull * 1024;

TEST(MediaEmbeddingsRecords, MemorySnapshotFromProcFiles) {
    const std::string meminfo = "MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    8192000 kB\n";
    auto absent = resources_os::parse(meminfo, std::nullopt);
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->total_bytes, 16384000ull * 1024);
    EXPECT_EQ(absent->available_bytes, 8192000ull * 1024);
    EXPECT_FALSE(absent->pressure);
    const auto psi = [](const char* avg10) {
        return std::string("some avg10=") + avg10 + " avg60=0.00 avg300=0.00 total=1\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
    };
    EXPECT_FALSE(resources_os::parse(meminfo, psi("9.99"))->pressure);
    EXPECT_TRUE(resources_os::parse(meminfo, psi("10.00"))->pressure);
    EXPECT_TRUE(resources_os::parse(meminfo, psi("55.10"))->pressure);
    EXPECT_FALSE(resources_os::parse("MemTotal: 1 kB\n", std::nullopt));
    EXPECT_FALSE(resources_os::parse(meminfo, std::string("garbage")));
    EXPECT_TRUE(resources_os::snapshot());  // this machine's own files read
}

TEST(MediaEmbeddingsRecords, MemoryAdmission) {
    using resources_os::Snapshot;
    const auto at = [](int seconds) { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds)); };
    struct Case {
        std::optional<Snapshot> snapshot;
        bool resident, speech, permitted;
    };
    const std::uint64_t total = 16384 * kMiB;
    const Case cases[] = {
        {Snapshot{total, 2048 * kMiB, false}, true, false, true},
        {Snapshot{total, 2047 * kMiB, false}, true, false, false},
        {Snapshot{total, 4096 * kMiB, false}, false, false, true},
        {Snapshot{total, 4095 * kMiB, false}, false, false, false},
        {Snapshot{total, 2560 * kMiB, false}, true, true, true},
        {Snapshot{total, 4608 * kMiB, false}, false, true, true},
        {Snapshot{total, 4607 * kMiB, false}, false, true, false},
        {Snapshot{total, 8192 * kMiB, true}, true, false, false},   // under pressure
        {Snapshot{0, 8192 * kMiB, false}, true, false, false},      // no total
        {Snapshot{4096 * kMiB, 8192 * kMiB, false}, true, false, false},  // more available than total
        {std::nullopt, true, false, false},
    };
    for (const auto& c : cases) {
        resources::Observation o;
        EXPECT_EQ(resources::decide(o, [&] { return c.snapshot; }, at(0), c.resident, c.speech), c.permitted)
            << (c.snapshot ? c.snapshot->available_bytes / kMiB : 0) << " MiB";
    }

    // A refusal with speech asks 512 MiB more of that case only, until it
    // is admitted again; the probe is taken at most once a second.
    resources::Observation o;
    std::uint64_t available = 2000 * kMiB;
    int probes = 0;
    const resources::Probe probe = [&] {
        ++probes;
        return std::optional<Snapshot>(Snapshot{total, available, false});
    };
    EXPECT_FALSE(resources::decide(o, probe, at(0), true, true));
    available = 2600 * kMiB;
    EXPECT_FALSE(resources::decide(o, probe, at(0), true, true));  // still the old snapshot
    EXPECT_EQ(probes, 1);
    EXPECT_FALSE(resources::decide(o, probe, at(1), true, true));  // 2600 < 2560 + 512
    EXPECT_TRUE(resources::decide(o, probe, at(1), true, false));  // the other case is unaffected
    available = 3072 * kMiB;
    EXPECT_TRUE(resources::decide(o, probe, at(2), true, true));
    available = 2600 * kMiB;
    EXPECT_TRUE(resources::decide(o, probe, at(3), true, true));   // admitted again: no surcharge
    EXPECT_EQ(probes, 4);
}

TEST(MediaEmbeddingsRecords, ErrorTexts) {
    EXPECT_EQ(EmbeddingError::invalid("x").display(), "Local media search: x");
    EXPECT_EQ(EmbeddingError::cache("disk I/O error").display(), "Local media search cache: disk I/O error");
    EXPECT_EQ(EmbeddingError::download("404").display(), "Local media search download: 404");
    EXPECT_EQ(EmbeddingError::decode("bad").display(), "Local media search decode: bad");
    EXPECT_EQ(EmbeddingError::image("bad").display(), "Local media search image: bad");
    EXPECT_EQ(EmbeddingError::invalid("x").debug(), "Invalid(\"x\")");
    const TavikError e = EmbeddingError::json("oops").to_tavik();
    ASSERT_NE(e.as<error_kind::Internal>(), nullptr);
    EXPECT_EQ(e.as<error_kind::Internal>()->text, "Local media search: oops");
}

}  // namespace
}  // namespace tavik::media_embeddings
