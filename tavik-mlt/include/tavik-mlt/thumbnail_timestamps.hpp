#pragma once
// A media file's presentation-time index and the scan that fills it. The
// scan itself is the MLT runtime's; this header owns the index and the shape
// of a scan's outcome. It lives with the binding, which implements the
// scanner, so that the binding includes nothing of the application above
// it and both see the one type.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavik::mlt_engine {

// Presentation times of one media file in whole milliseconds: non-empty,
// ascending, without repeats. Shared read-only between threads once built.
class PresentationTimeIndex {
public:
    // Sorts, removes repeats and trims the list; none for an empty list.
    static std::optional<PresentationTimeIndex> from_milliseconds(std::vector<std::uint32_t> list) {
        if (list.empty()) return std::nullopt;
        std::ranges::sort(list);
        list.erase(std::unique(list.begin(), list.end()), list.end());
        list.shrink_to_fit();
        return PresentationTimeIndex(std::move(list));
    }

    const std::vector<std::uint32_t>& milliseconds() const { return milliseconds_; }

private:
    explicit PresentationTimeIndex(std::vector<std::uint32_t> milliseconds)
        : milliseconds_(std::move(milliseconds)) {}
    std::vector<std::uint32_t> milliseconds_;
};

// How long a scan may take: a program monitor waits briefly, the source
// monitor lets the scan complete.
enum class ScanBudget { Program, Source };

// The outcome of one scan.
struct Scan {
    enum class Outcome { Indexed, TimedOut, Failed };
    Outcome outcome = Outcome::Failed;
    // With Indexed: the index, or none when the file gave no timestamps.
    std::shared_ptr<const PresentationTimeIndex> index;

    static Scan indexed(std::shared_ptr<const PresentationTimeIndex> index) {
        return {Outcome::Indexed, std::move(index)};
    }
    static Scan timed_out() { return {Outcome::TimedOut, nullptr}; }
    static Scan failed() { return {Outcome::Failed, nullptr}; }
};

// Scans a media file for its presentation timestamps.
class PacketScanner {
public:
    virtual ~PacketScanner() = default;
    virtual Scan scan(const std::filesystem::path& path, ScanBudget budget) const = 0;
};

}  // namespace tavik::mlt_engine
