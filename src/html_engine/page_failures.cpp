#include "html_engine/page_failures.hpp"

#include <limits>
#include <string>

namespace tavik::html_page_failures {

std::chrono::seconds backoff(std::uint32_t count) {
    if (count == 0 || count > 8) return std::chrono::seconds(300);
    const std::uint64_t secs = 10ULL << (count - 1);
    return std::chrono::seconds(std::min<std::uint64_t>(secs, 300));
}

void remember(PageFailures& failures, const std::filesystem::path& path, const std::optional<DocumentStamp>& stamp,
              FrameRenderError why, Instant now) {
    std::uint32_t count = 1;
    if (auto found = failures.find(path); found != failures.end() && found->second.stamp == stamp) {
        const std::uint32_t before = found->second.count;
        count = before == std::numeric_limits<std::uint32_t>::max() ? before : before + 1;
    }
    failures.insert_or_assign(path, Failure{std::move(why), now + backoff(count), stamp, count});
}

std::optional<FrameRenderError> refused(const PageFailures& failures, const std::filesystem::path& path,
                                        const std::optional<DocumentStamp>& stamp, Instant now) {
    const auto found = failures.find(path);
    if (found == failures.end() || found->second.stamp != stamp || now >= found->second.until) return std::nullopt;
    const Failure& failure = found->second;
    const auto* failed = failure.why.as<html_composition_frames::frame_render_error::Failed>();
    if (failed == nullptr) return failure.why;
    const auto left = failure.until - now;
    const auto whole = std::chrono::ceil<std::chrono::seconds>(left).count();
    std::string text = failed->text;
    text += " (failed ";
    text += std::to_string(failure.count);
    text += " time";
    if (failure.count != 1) text += "s";
    text += " in a row; opened again in ";
    text += std::to_string(whole);
    text += " s)";
    return FrameRenderError::failed(std::move(text));
}

}  // namespace tavik::html_page_failures
