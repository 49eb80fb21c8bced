#pragma once
// Caption frames drawn by the offscreen HTML engine: one open page per
// output size, each loading the generated caption page document, and the
// last three painted frames of each page, so a caption that does not
// change is not painted again. The title pages load the same document.
//
//   CaptionPages pages(std::chrono::seconds(2));
//   auto frame = pages.frame(request);   // shared premultiplied BGRA

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "html_composition/frames.hpp"
#include "html_engine/caption_page.hpp"
#include "tavik-html-engine/request_filter.hpp"

namespace tavik::preview {
struct OverlayFrame;
}
namespace tavik::html_engine {
class Composition;
}

namespace tavik::html_engine::captions {

using SharedFrame = std::shared_ptr<const preview::OverlayFrame>;
using SharedFrameResult = std::expected<SharedFrame, html_composition_frames::FrameRenderError>;

// The page document's text with this font loading script: the title and
// caption scripts in one page, the fonts loaded in its head.
std::string page_document(std::string_view font_script);

// The page document in caption_page_dir(), named by its content and written
// atomically when missing; none when it cannot be written.
std::optional<std::filesystem::path> page_file();

// The request filter of a generated page: its own file and data: URLs only.
RequestFilter page_filter(const std::filesystem::path& document);

// The paint script of a request.
std::string paint_script(std::string_view request_json);

class CaptionPages {
public:
    explicit CaptionPages(std::chrono::nanoseconds timeout) : timeout_(timeout) {}
    CaptionPages(const CaptionPages&) = delete;
    CaptionPages& operator=(const CaptionPages&) = delete;
    ~CaptionPages();

    SharedFrameResult frame(const CaptionFrameRequest& request);

    // How many pages are open (one per output size).
    std::size_t open_pages() const;

private:
    struct Page;
    std::chrono::nanoseconds timeout_;
    mutable std::mutex pages_lock_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Page>> pages_;
};

// The installed caption page of the compiler's hooks, drawing through
// CaptionPages.
class EngineCaptionPage : public CaptionPage {
public:
    explicit EngineCaptionPage(std::shared_ptr<CaptionPages> pages) : pages_(std::move(pages)) {}
    html_composition_frames::FrameResult paint(const CaptionFrameRequest& request) override;

private:
    std::shared_ptr<CaptionPages> pages_;
};

}  // namespace tavik::html_engine::captions
