#pragma once
// Graphic pages that failed to open or to draw are not reopened on every
// frame request: the same file version is refused for a time that grows with
// each failure in a row (10 s, 20 s, 40 s … up to 300 s). A new version of the
// file (another stamp) is never refused. Not synchronised: the host keeps it
// behind its own lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include "html_composition/engine.hpp"
#include "html_composition/frames.hpp"

namespace tavik::html_page_failures {

using Instant = std::chrono::steady_clock::time_point;
using html_composition::DocumentStamp;
using html_composition_frames::FrameRenderError;

struct Failure {
    FrameRenderError why;
    Instant until;
    std::optional<DocumentStamp> stamp;
    std::uint32_t count = 0;
};

using PageFailures = std::map<std::filesystem::path, Failure>;

// How long the count-th failure in a row refuses the version.
std::chrono::seconds backoff(std::uint32_t count);

// Records a failure of the path, replacing its previous entry; the count
// grows only while the stamp stays the same.
void remember(PageFailures& failures, const std::filesystem::path& path, const std::optional<DocumentStamp>& stamp,
              FrameRenderError why, Instant now);

// The error to answer instead of opening while the refusal lasts. A failure
// text gains " (failed {n} time(s) in a row; opened again in {s} s)"; a
// time-out or the engine-not-running case is answered as it was.
std::optional<FrameRenderError> refused(const PageFailures& failures, const std::filesystem::path& path,
                                        const std::optional<DocumentStamp>& stamp, Instant now);

}  // namespace tavik::html_page_failures
