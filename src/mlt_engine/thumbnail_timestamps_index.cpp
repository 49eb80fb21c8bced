#include "mlt_engine/thumbnail_timestamps_index.hpp"


#include <string>
#include <thread>

#include "utils/named_thread.hpp"
#include "mlt_engine/thumbnail_timestamps_store.hpp"
#include "tavik-mlt/gates.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine {

namespace {

constexpr std::string_view kLogTarget = "tavik::mlt_engine::thumbnail_timestamps";
constexpr auto kPoll = std::chrono::milliseconds(20);
using Clock = std::chrono::steady_clock;

bool ask(const std::function<bool()>& f) { return f && f(); }

}  // namespace

ProbeScheduler::ProbeScheduler(Options options) : options_(std::move(options)) {}

ProbeScheduler& ProbeScheduler::process() {
    static ProbeScheduler scheduler(Options{
        [] {
            // Made once: probes come often and the folder does not move.
            static const auto folder = store::default_index_folder();
            return folder;
        },
        ScanYield{{}, [] { return mlt::foreground_render_pending(); }},
        std::chrono::milliseconds(1400)});
    return scheduler;
}

IndexHandle ProbeScheduler::cached(const std::filesystem::path& path) const {
    std::lock_guard held(mutex_);
    const auto it = known_.find(path);
    return it == known_.end() ? nullptr : it->second.index;
}

void ProbeScheduler::wait_for_background() const {
    std::unique_lock held(mutex_);
    changed_.wait(held, [&] { return background_ == 0; });
}

std::optional<std::filesystem::path> ProbeScheduler::next_path_locked() const {
    if (!queues_[0].empty()) return queues_[0].begin()->second;
    if (ask(options_.yield.playback_active)) return std::nullopt;
    if (!queues_[1].empty()) return queues_[1].rbegin()->second;  // last in, first served
    if (ask(options_.yield.foreground_render_pending)) return std::nullopt;
    if (!queues_[2].empty()) return queues_[2].begin()->second;
    return std::nullopt;
}

void ProbeScheduler::remove_ticket_locked(std::uint64_t ticket) {
    for (auto& queue : queues_) queue.erase(ticket);
}

IndexHandle ProbeScheduler::await_index(std::shared_ptr<const PacketScanner> scanner,
                                        const std::filesystem::path& path, int priority, ScanBudget budget,
                                        const StopPredicate& stop) {
    const bool completion = budget == ScanBudget::Source;
    priority = std::clamp(priority, 0, 2);
    {
        std::lock_guard held(mutex_);
        const auto it = known_.find(path);
        if (it != known_.end() && (!it->second.in_progress || !completion)) return it->second.index;
    }
    std::optional<store::Entry> entry;
    if (const auto folder = options_.store_folder ? options_.store_folder() : std::nullopt) {
        entry = store::Entry::for_source_in(path, *folder);
    }
    if (!completion && entry) {
        if (auto loaded = entry->load(); loaded.found) {
            std::lock_guard held(mutex_);
            known_[path] = Known{false, loaded.index};
            changed_.notify_all();
            return loaded.index;
        }
    }

    std::unique_lock held(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queues_[priority].emplace(ticket, path);
    const auto queued = Clock::now();
    for (;;) {
        if (const auto it = known_.find(path);
            it != known_.end() && (!it->second.in_progress || !completion)) {
            remove_ticket_locked(ticket);
            changed_.notify_all();
            return it->second.index;
        }
        if (ask(stop)) break;
        if (!completion && scanner_ == ScannerState::Completion && Clock::now() - queued >= options_.give_up_after) {
            break;
        }
        if (scanner_ == ScannerState::Idle && next_path_locked() == path) {
            scanner_ = completion ? ScannerState::Completion : ScannerState::Waiting;
            held.unlock();
            const Scan scan = scanner->scan(path, budget);
            if (scan.outcome == Scan::Outcome::Indexed && entry) entry->save(scan.index.get());
            return settle(scanner, path, budget, ticket, scan);
        }
        changed_.wait_for(held, kPoll);
    }
    remove_ticket_locked(ticket);
    changed_.notify_all();
    return nullptr;
}

IndexHandle ProbeScheduler::settle(const std::shared_ptr<const PacketScanner>& scanner,
                                   const std::filesystem::path& path, ScanBudget budget, std::uint64_t ticket,
                                   const Scan& scan) {
    // A completion that runs out of time counts as complete without index.
    const bool handed_on = scan.outcome == Scan::Outcome::TimedOut && budget == ScanBudget::Program;
    const IndexHandle result = scan.outcome == Scan::Outcome::Indexed ? scan.index : nullptr;
    {
        std::lock_guard held(mutex_);
        scanner_ = ScannerState::Idle;
        known_[path] = Known{handed_on, result};
        remove_ticket_locked(ticket);
        if (handed_on) ++background_;
        changed_.notify_all();
    }
    if (handed_on) start_completion(scanner, path);
    return result;
}

void ProbeScheduler::start_completion(std::shared_ptr<const PacketScanner> scanner,
                                      const std::filesystem::path& path) {
    try {
        std::thread([this, scanner = std::move(scanner), path] {
            session::set_current_thread_name("tavik-presentation-index");
            const auto started = Clock::now();
            const IndexHandle index = await_index(scanner, path, 2, ScanBudget::Source);
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            log::info(kLogTarget, "presentation timestamp index completed in the background",
                      {{"path", path.string()},
                       {"indexed", index ? "true" : "false"},
                       {"elapsed_ms", std::to_string(elapsed.count())}});
            std::lock_guard held(mutex_);
            --background_;
            changed_.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard held(mutex_);
        known_[path] = Known{false, nullptr};
        --background_;
        changed_.notify_all();
    }
}

}  // namespace tavik::mlt_engine
