#include "agent/tools/unwatched_changes.hpp"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "agent/tools/critique_memory.hpp"
#include "agent/tools/export_stops.hpp"
#include "utils/json/value.hpp"

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::unwatched_changes::WatchedWindow>
    : tavik::json::Record<tavik::commands::agent_tools::unwatched_changes::WatchedWindow, "WatchedWindow"> {
    using W = tavik::commands::agent_tools::unwatched_changes::WatchedWindow;
    static constexpr auto fields = std::tuple{field<"path">(&W::path), field<"span">(&W::span)};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::unwatched_changes::Span> {
    using S = tavik::commands::agent_tools::unwatched_changes::Span;
    template <class R>
    static bool read(R& r, S& out) {
        std::array<double, 2> both{};
        if (!Codec<std::array<double, 2>>::read(r, both)) return false;
        out = {both[0], both[1]};
        return true;
    }
    template <class W>
    static bool write(W& w, const S& v) {
        return Codec<std::array<double, 2>>::write(w, std::array<double, 2>{v.first, v.second});
    }
};

namespace tavik::commands::agent_tools::unwatched_changes {

namespace {

constexpr double kUnwatchedSameScore = 0.3;
constexpr double kUnwatchedCountSlack = 0.15;

struct WatchedMemory {
    std::mutex lock;
    std::map<std::filesystem::path, std::vector<WatchedWindow>> projects;
};

WatchedMemory& watched_memory() {
    static WatchedMemory* const memory = new WatchedMemory();  // used until the process ends
    return *memory;
}

std::vector<WatchedWindow> unwatched_read_windows(const std::filesystem::path& root) {
    const nlohmann::json stored = critique_memory::read(root, kWindowsMemory);
    if (!stored.is_array()) return {};
    auto windows = json::from_value<std::vector<WatchedWindow>>(stored);
    return windows ? std::move(*windows) : std::vector<WatchedWindow>{};
}

// The file's form: [[path, [start, end]], ...].
nlohmann::json unwatched_windows_json(const std::vector<WatchedWindow>& windows) {
    nlohmann::json out = nlohmann::json::array();
    for (const WatchedWindow& w : windows) {
        out.push_back(nlohmann::json::array({w.path, nlohmann::json::array({w.span.first, w.span.second})}));
    }
    return out;
}

bool unwatched_frame_unchanged(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return false;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    }
    const double score = sum / static_cast<double>(a.size()) * 100.0 / 255.0;
    return score < kUnwatchedSameScore;
}

bool unwatched_frame_changed(const look_shots::Luma& current, const std::vector<WatchedLuma>& pairs, std::size_t i,
                   double lo, double hi) {
    const double t = static_cast<double>(i) / look_shots::kScanRate;
    if (pairs.empty() || (lo <= t && t < hi)) return false;
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
        if (!(pair->span.first <= t && t < pair->span.second)) continue;
        if (i >= pair->luma.size()) return false;
        return !unwatched_frame_unchanged(current[i], pair->luma[i]);
    }
    return false;
}

}  // namespace

std::vector<WatchedWindow> watched_in(const std::filesystem::path& root, std::optional<WatchedWindow> add) {
    WatchedMemory& memory = watched_memory();
    std::lock_guard guard(memory.lock);
    auto found = memory.projects.find(root);
    if (found == memory.projects.end()) found = memory.projects.emplace(root, unwatched_read_windows(root)).first;
    std::vector<WatchedWindow>& windows = found->second;
    if (add) {
        windows.push_back(std::move(*add));
        if (windows.size() > kMaxWatchedWindows) {
            windows.erase(windows.begin(), windows.end() - static_cast<std::ptrdiff_t>(kMaxWatchedWindows));
        }
        critique_memory::write(root, kWindowsMemory, unwatched_windows_json(windows));
    }
    return windows;
}

std::vector<Span> changed(const look_shots::Luma& current, const std::vector<WatchedLuma>& pairs, double lo,
                          double hi) {
    std::vector<Span> out;
    std::optional<std::size_t> run;
    for (std::size_t i = 0; i < current.size(); ++i) {
        const bool moved = unwatched_frame_changed(current, pairs, i, lo, hi);
        if (moved && !run) run = i;
        if (!moved && run) {
            out.emplace_back(static_cast<double>(*run) / look_shots::kScanRate,
                             static_cast<double>(i) / look_shots::kScanRate);
            run.reset();
        }
    }
    if (run) {
        out.emplace_back(static_cast<double>(*run) / look_shots::kScanRate,
                         static_cast<double>(current.size()) / look_shots::kScanRate);
    }
    return out;
}

runtime::Task<std::optional<std::string>> unwatched(std::filesystem::path root, std::string path, double lo,
                                                    double hi) {
    const std::vector<WatchedWindow> watched = watched_in(root, std::nullopt);
    if (watched.empty()) co_return std::nullopt;
    if (export_stops::beside_reference() == path) co_return std::nullopt;
    auto scanning = look_shots::scan_unless_scanned(path);
    co_await std::move(scanning);
    const std::optional<look_shots::Luma> current = look_shots::scanned_luma(path);
    if (!current) co_return std::nullopt;

    std::map<std::string, std::optional<look_shots::Luma>> others;
    for (const WatchedWindow& w : watched) {
        if (w.path == path || others.contains(w.path)) continue;
        auto scanning_other = look_shots::scan_unless_scanned(w.path);
        co_await std::move(scanning_other);
        others.emplace(w.path, look_shots::scanned_luma(w.path));
    }
    const double count = static_cast<double>(current->size());
    std::vector<WatchedLuma> pairs;
    for (const WatchedWindow& w : watched) {
        const look_shots::Luma* luma = &*current;
        if (w.path != path) {
            const auto found = others.find(w.path);
            if (found == others.end() || !found->second) continue;
            luma = &*found->second;
        }
        if (count == 0) continue;
        if (std::abs(static_cast<double>(luma->size()) - count) > kUnwatchedCountSlack * count) continue;
        pairs.push_back({w.span, *luma});
    }
    const std::vector<Span> ranges = changed(*current, pairs, lo, hi);
    if (ranges.empty()) co_return std::nullopt;
    std::string text;
    for (const Span& r : ranges) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{:.2f}-{:.2f} s", r.first, r.second);
    }
    co_return text;
}

}  // namespace tavik::commands::agent_tools::unwatched_changes
