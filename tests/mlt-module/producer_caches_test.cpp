#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <framework/mlt.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace tavik::module::test {
namespace {

// The still producers' caches exist before any frame is fetched, so two
// threads fetching their first stills at once only look them up.
TEST(ProducerCaches, StillCachesExistOnceTheModuleIsLoaded) {
    mlt_repository_for_tests();
    auto* caches = static_cast<mlt_properties>(mlt_properties_get_data(mlt_global_properties(), "caches", nullptr));
    ASSERT_NE(caches, nullptr);
    for (const char* name : {"pixbuf.image", "pixbuf.alpha", "pixbuf.pixbuf", "qimage.image"}) {
        EXPECT_NE(mlt_properties_get_data(caches, name, nullptr), nullptr) << name;
    }
}

TEST(ProducerCaches, StillsFetchedAtOnceFromManyThreads) {
    mlt_repository_for_tests();
    mlt_profile profile = make_profile(64, 48);
    const std::string png = make_png("testsrc2=size=64x48", "caches_still").string();
    constexpr int kThreads = 16;
    std::vector<mlt_producer> producers;
    std::vector<mlt_frame> frames;
    for (int i = 0; i < kThreads; ++i) {
        producers.push_back(mlt_factory_producer(profile, nullptr, png.c_str()));
        ASSERT_NE(producers.back(), nullptr);
        mlt_frame frame = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(producers.back()), &frame, 0);
        ASSERT_NE(frame, nullptr);
        frames.push_back(frame);
    }
    // Every thread asks for its first picture at the same moment.
    std::latch start(kThreads);
    std::vector<int> widths(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            uint8_t* image = nullptr;
            mlt_image_format format = mlt_image_rgba;
            int w = 64;
            int h = 48;
            start.arrive_and_wait();
            if (mlt_frame_get_image(frames[i], &image, &format, &w, &h, 0) == 0 && image != nullptr) widths[i] = w;
        });
    }
    for (std::thread& t : threads) t.join();
    for (int w : widths) EXPECT_EQ(w, 64);
    for (mlt_frame f : frames) mlt_frame_close(f);
    for (mlt_producer p : producers) mlt_producer_close(p);
    mlt_profile_close(profile);
}

} // namespace
} // namespace tavik::module::test
