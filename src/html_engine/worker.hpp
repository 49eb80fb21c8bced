#pragma once
// The thread that renders a page's ahead frames. It holds only a weak
// reference to its page and ends at the first wake after the page is gone
// (dropping the page's worker gives that wake). Wakes during a job leave
// one more run pending, however many there were.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tavik::html_engine_host {

class Page;
using PageJob = std::function<void(Page&)>;

struct Signal {
    std::mutex mutex;
    bool pending = false;  // guarded by mutex
    std::condition_variable wake;
    // Set by the thread as it ends (tests wait for it).
    bool ended = false;  // guarded by mutex
    std::condition_variable ended_changed;
};

class PageWorker {
public:
    PageWorker() = default;
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;
    // Wakes the thread so that it notices its page is gone.
    ~PageWorker();

    // Starts the thread on the first call, then marks a run pending.
    void wake(const std::shared_ptr<Page>& page, const PageJob& job);

    // Null until the first wake.
    std::shared_ptr<Signal> signal() const;

private:
    std::once_flag started_;
    std::shared_ptr<Signal> signal_;  // set once inside started_
};

}  // namespace tavik::html_engine_host
