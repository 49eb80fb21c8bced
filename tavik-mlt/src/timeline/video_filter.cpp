// The value operations of VideoFilterSpec, compiled once (see its header).
#include "tavik-mlt/timeline/video_filter.hpp"

// Comparing a track matte source compares its timeline.
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline {

VideoFilterSpec::VideoFilterSpec(const VideoFilterSpec& other) = default;
VideoFilterSpec::VideoFilterSpec(VideoFilterSpec&& other) noexcept = default;
VideoFilterSpec& VideoFilterSpec::operator=(const VideoFilterSpec& other) = default;
VideoFilterSpec& VideoFilterSpec::operator=(VideoFilterSpec&& other) noexcept = default;
VideoFilterSpec::~VideoFilterSpec() = default;

bool operator==(const VideoFilterSpec& a, const VideoFilterSpec& b) { return a.kind == b.kind; }

}  // namespace tavik::mlt::timeline
