#include "html_engine/page_twins.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "utils/log.hpp"

namespace tavik::html_engine_host {

namespace {

constexpr std::string_view kTwinsLogTarget = "tavik_app_lib::html_engine::page_twins";

void wake_signal(Signal& signal) {
    {
        std::lock_guard lock(signal.mutex);
        signal.pending = true;
    }
    signal.wake.notify_one();
}

// Takes an idle twin out of its page; false when work came for it meanwhile.
bool leave_idle(Page& page, const PageTwin& twin) {
    std::lock_guard lock(page.state_mutex);
    if (twin.working) return false;
    std::erase_if(page.state.twins, [&](const auto& t) { return t.get() == &twin; });
    return true;
}

void run_twin(const std::shared_ptr<Signal>& signal, const std::weak_ptr<Page>& weak_page,
              const std::weak_ptr<PageTwin>& weak_twin, std::chrono::milliseconds idle_limit) {
    for (;;) {
        bool woken = false;
        {
            std::unique_lock lock(signal->mutex);
            woken = signal->wake.wait_for(lock, idle_limit, [&] { return signal->pending; });
            signal->pending = false;
        }
        std::shared_ptr<Page> page = weak_page.lock();
        std::shared_ptr<PageTwin> twin = weak_twin.lock();
        if (!page || !twin) break;
        if (woken) {
            work_with(*page, twin.get());
        } else if (leave_idle(*page, *twin)) {
            // The last reference closes the twin's composition here, after
            // the state lock.
            break;
        }
    }
    std::lock_guard lock(signal->mutex);
    signal->ended = true;
    signal->ended_changed.notify_all();
}

void open_and_join(const std::shared_ptr<Page>& page) {
    std::unique_ptr<PageComposition> opened = page->composition().open_twin();
    std::unique_lock lock(page->state_mutex);
    PageState& state = page->state;
    --state.twins_opening;
    if (!opened || state.no_twins) {
        // A page whose document cannot open again renders alone from now on.
        state.no_twins = true;
        lock.unlock();
        return;
    }
    opened->set_scale(page->composition().scale());
    auto twin = std::make_shared<PageTwin>(std::move(opened));
    state.twins.push_back(twin);
    log::info(kTwinsLogTarget, "html engine: page renders with one more twin",
              {{"twins", std::to_string(state.twins.size())}});
    // Woken even when no work waits, so that its idle time counts from now.
    twin->working = true;
    wake_twin(*page, twin);
    start_work(*page, lock);
}

}  // namespace

PageTwin::~PageTwin() { wake_signal(*signal); }

std::uint32_t twins_wanted(Duration render, double step, std::uint32_t most) {
    const double frame = std::abs(step);
    if (!(frame > 0)) return 0;
    const double renders = std::ceil(std::chrono::duration<double>(render).count() / frame);
    if (!(renders > 1)) return 0;
    return static_cast<std::uint32_t>(std::min(renders - 1, double(most)));
}

void wake_twin(Page& page, const std::shared_ptr<PageTwin>& twin) {
    std::call_once(twin->started, [&] {
        std::thread(run_twin, twin->signal, std::weak_ptr<Page>(page.shared()), std::weak_ptr<PageTwin>(twin),
                    page.twin_idle_limit())
            .detach();
    });
    wake_signal(*twin->signal);
}

void open_twin_when_behind(Page& page, Duration render) {
    PageState& state = page.state;
    if (state.no_twins || page.oneshot() || !state.ahead.plan) return;
    const std::uint32_t wanted = twins_wanted(render, state.ahead.plan->step, page.most_twins());
    std::shared_ptr<Page> shared = page.shared();
    if (!shared) return;
    // All at once: a load takes several frames, and playback waits meanwhile.
    while (state.twins.size() + state.twins_opening < wanted) {
        ++state.twins_opening;
        std::thread([shared] { open_and_join(shared); }).detach();
    }
}

bool is_twin_of(const PageState& state, const PageTwin& twin) {
    return std::ranges::any_of(state.twins, [&](const auto& t) { return t.get() == &twin; });
}

std::vector<std::shared_ptr<PageTwin>> retire_twins(PageState& state) {
    state.no_twins = true;
    return std::exchange(state.twins, {});
}

}  // namespace tavik::html_engine_host
