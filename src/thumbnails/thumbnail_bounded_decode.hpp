#pragma once
// A direct FFmpeg decode with a time budget. A decode that overruns is
// counted as stalled until it really ends; while any is, every further
// bounded decode of the process is refused at once, so a hung decoder never
// takes more threads of the blocking pool. The decode itself is told the
// same deadline and gives up there when it can (see thumbnail_av_strip).
//
//   auto frames = co_await bounded_decode([&](auto deadline) { return decode_strip_frames(..., deadline); });
//   if (!frames) fall back, logging frames.error();

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "thumbnails/thumbnail_av_strip.hpp"
#include "thumbnails/thumbnail_png.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::thumbnail {

inline constexpr std::chrono::seconds kAvDecodeBudget{8};

// A watched counter of overrun decodes that are still running.
class DecodeStalls {
public:
    std::uint64_t count() const;
    // Blocks until the count is `value` or `timeout` passes; answers whether it is.
    bool wait_for(std::uint64_t value, std::chrono::steady_clock::duration timeout) const;

private:
    friend class OverdueDecode;
    void change(bool up);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t count_ = 0;  // guarded by mutex_
};

// AV_DECODE_STALLS, made on first use and kept for the whole process.
DecodeStalls& av_decode_stalls();

// One overrun decode: counted from its making until it is dropped.
class OverdueDecode {
public:
    explicit OverdueDecode(DecodeStalls& stalls);
    OverdueDecode(OverdueDecode&& other) noexcept;
    OverdueDecode& operator=(OverdueDecode&& other) noexcept;
    OverdueDecode(const OverdueDecode&) = delete;
    OverdueDecode& operator=(const OverdueDecode&) = delete;
    ~OverdueDecode();

private:
    DecodeStalls* stalls_;
};

using StripResult = std::expected<std::vector<StripFrame>, std::string>;
// The decode, told the deadline it should give up at.
using StripDecode = std::function<StripResult(std::chrono::steady_clock::time_point deadline)>;

// "8s", "300ms": a budget as its failure text shows it.
std::string duration_text(std::chrono::steady_clock::duration duration);

// Runs `decode` on the blocking pool and waits at most `budget`. Failures:
// "an earlier AV decode is still stalled" (nothing started), "AV decode
// exceeded {budget}" (the decode is counted in `stalls` until it ends),
// "AV decode worker join failed: {}" (the decode threw), or the decode's
// own text.
runtime::Task<StripResult> bounded_decode(StripDecode decode,
                                          std::chrono::steady_clock::duration budget = kAvDecodeBudget,
                                          DecodeStalls* stalls = nullptr);

// decode_strip_frames of `times` into `size` within `tolerance` seconds, run
// by bounded_decode with the 8 s budget at background priority.
runtime::Task<StripResult> decode_strip_frames_bounded(std::string path, std::vector<double> times, PngSize size,
                                                       double tolerance,
                                                       std::chrono::steady_clock::duration budget = kAvDecodeBudget);

}  // namespace tavik::commands::thumbnail
