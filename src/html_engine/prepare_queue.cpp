#include "html_engine/prepare_queue.hpp"

#include <system_error>
#include <thread>
#include <variant>

#include "html_engine/compositions.hpp"
#include "html_engine/host_support.hpp"
#include "utils/log.hpp"

namespace tavik::html_engine_host {

void start_preparation(HtmlCompositions& host, std::unique_lock<std::mutex>& queue_lock) {
    PrepareQueue& queue = host.queue;
    if ((queue.opens.empty() && queue.warm.empty()) || queue.running) {
        queue_lock.unlock();
        return;
    }
    auto strong = host.strong();
    if (!strong) {
        queue_lock.unlock();
        return;
    }
    queue.running = true;
    queue_lock.unlock();
    try {
        std::thread(queue_preparation, std::move(strong)).detach();
    } catch (const std::system_error& error) {
        // Without a thread nothing would ever clear `running`: the next
        // request tries again.
        log::warn(kCompositionsLogTarget, "html engine: preparation thread not started", {{"error", error.what()}});
        std::lock_guard relock(host.queue_mutex);
        host.queue.running = false;
    }
}

void queue_preparation(std::shared_ptr<HtmlCompositions> host) {
    struct Warm {
        html_engine::GraphicsPlacement placement;
        std::optional<double> step;
    };
    for (;;) {
        std::variant<std::monostate, fs::path, Warm> item;
        {
            std::lock_guard lock(host->queue_mutex);
            PrepareQueue& queue = host->queue;
            if (!queue.opens.empty()) {
                item = std::move(queue.opens.front());
                queue.opens.erase(queue.opens.begin());
            } else if (!queue.warm.empty()) {
                item = Warm{std::move(queue.warm.front()), queue.step};
                queue.warm.erase(queue.warm.begin());
            } else {
                queue.running = false;
                return;
            }
        }
        if (auto* path = std::get_if<fs::path>(&item)) {
            (void)host->page(*path);
        } else if (auto* warm = std::get_if<Warm>(&item)) {
            auto page = host->page(warm->placement.path);
            if (!page) continue;
            StateText state;
            if (warm->placement.state) state = std::make_shared<const std::string>(*warm->placement.state);
            html_engine_host::warm(**page, warm->placement.offset, state, warm->step);
        }
    }
}

}  // namespace tavik::html_engine_host
