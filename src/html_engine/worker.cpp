#include "html_engine/worker.hpp"

#include <thread>

#include "html_engine/page.hpp"

namespace tavik::html_engine_host {

namespace {

void run(const std::shared_ptr<Signal>& signal, const std::weak_ptr<Page>& weak, const PageJob& job) {
    for (;;) {
        {
            std::unique_lock lock(signal->mutex);
            signal->wake.wait(lock, [&] { return signal->pending; });
            signal->pending = false;
        }
        std::shared_ptr<Page> page = weak.lock();
        if (!page) break;
        job(*page);
    }
    std::lock_guard lock(signal->mutex);
    signal->ended = true;
    signal->ended_changed.notify_all();
}

void notify(Signal& signal) {
    {
        std::lock_guard lock(signal.mutex);
        signal.pending = true;
    }
    signal.wake.notify_one();
}

}  // namespace

PageWorker::~PageWorker() {
    if (signal_) notify(*signal_);
}

void PageWorker::wake(const std::shared_ptr<Page>& page, const PageJob& job) {
    std::call_once(started_, [&] {
        signal_ = std::make_shared<Signal>();
        std::thread(run, signal_, std::weak_ptr<Page>(page), job).detach();
    });
    notify(*signal_);
}

std::shared_ptr<Signal> PageWorker::signal() const { return signal_; }

}  // namespace tavik::html_engine_host
