#pragma once
// Rendering one shot page into one file of the project, blocking: a still
// is the page's frame laid over the previz backdrop and encoded as PNG; a
// video is the page as the one clip of a made-up sequence, exported through
// the ordinary export plan and MLT. The file is written under a hidden name
// beside its destination and renamed into place only when it is whole, so
// the project folder never shows half a render.

#include <filesystem>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "types/export/settings.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::previz_extract {

// The opaque colour under a still's transparent pixels, 0xRRGGBB.
inline constexpr std::uint32_t kStillBackdrop = 0x161414;

namespace render_kind {
struct Video {};
struct Still {
    double composition_time = 0;  // seconds inside the page, not scene time
};
}  // namespace render_kind
using RenderKind = std::variant<render_kind::Video, render_kind::Still>;

// A temporary shot page file: removed when the value is dropped (a failure
// to remove it is ignored). Moved, never copied.
class Page {
public:
    explicit Page(std::filesystem::path path) : path_(std::move(path)) {}
    Page(Page&& other) noexcept;
    Page& operator=(Page&& other) noexcept;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page();

    const std::filesystem::path& path() const { return path_; }

private:
    void remove_file() noexcept;
    std::filesystem::path path_;  // empty once moved from
};

// EditRejected carrying `message`.
TavikError refused(std::string message);

// The settings a previz video is exported with: the page's size and rate,
// H.264 at 40 Mbit/s, the whole clip, nothing else.
types::export_::ExportSettings video_settings(std::uint32_t width, std::uint32_t height, double fps);

// The destination when the render succeeded; on failure the hidden file is
// removed and the destination left as it was.
Result<std::filesystem::path> render(const std::filesystem::path& page, const std::filesystem::path& destination,
                                     const RenderKind& kind, const mlt::MltRuntime& runtime);

}  // namespace tavik::commands::previz_extract
