#include "tavik-mlt/render_qos.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace tavik::mlt {
namespace {

int thread_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(RenderQosGuard, RaisesTheThreadWhileItLivesWhereTheSystemAllows) {
    std::thread([] {
        const int before = thread_nice();
        {
            auto inactive = RenderQosGuard::enter_foreground(false);
            EXPECT_FALSE(inactive.is_active());
            EXPECT_EQ(thread_nice(), before);
        }
        {
            auto guard = RenderQosGuard::enter_foreground(true);
            // An unprivileged process may not raise its priority: the guard
            // then stays inactive and changes nothing.
            EXPECT_EQ(thread_nice(), guard.is_active() ? RenderQosGuard::kInteractiveNice : before);
            auto moved = std::move(guard);
            EXPECT_FALSE(guard.is_active());
            moved.release();
            moved.release();
            EXPECT_EQ(thread_nice(), before);
        }
        EXPECT_EQ(thread_nice(), before);
    }).join();
}

}  // namespace
}  // namespace tavik::mlt
