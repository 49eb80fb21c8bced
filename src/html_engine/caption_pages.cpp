#include "html_engine/caption_pages.hpp"

#include <chrono>
#include <deque>
#include <system_error>

#include "fonts/html.hpp"
#include "graphics/graphic_template.hpp"
#include "html_engine/captions.hpp"
#include "html_engine/host.hpp"
#include "html_engine/page_scripts.hpp"
#include "html_engine/sandbox.hpp"
#include "preview/program_overlay.hpp"
#include "tavik-html-engine/composition.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"

namespace tavik::html_engine::captions {

namespace fs = std::filesystem;
using html_composition_frames::FrameRenderError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::html_engine::caption_pages";
constexpr std::size_t kFramesKept = 3;

std::uint64_t size_key(std::uint32_t width, std::uint32_t height) { return (std::uint64_t(width) << 32) | height; }

std::string millis(Clock::time_point since) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

struct CaptionPages::Page {
    Page(Composition opened, std::uint64_t at_revision) : composition(std::move(opened)), revision(at_revision) {}
    Composition composition;
    std::uint64_t revision = 0;
    std::mutex frames_lock;
    std::deque<std::pair<std::string, SharedFrame>> frames;  // oldest first
};

std::string page_document(std::string_view font_script) {
    std::string text = "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;"
                       "background:transparent;overflow:hidden}</style></head><body><script>";
    text += title_page_script();
    text += "\n";
    text += caption_page_script();
    text += "</script></body></html>";
    const std::string replacement = "<script>" + std::string(font_script) + "</script></head>";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("</head>", from)) != std::string::npos; from = at + 7) {
        out.append(text, from, at - from);
        out += replacement;
    }
    out.append(text, from);
    return out;
}

std::optional<fs::path> page_file() {
    const auto fonts = fonts::script();
    const std::string document = page_document(fonts ? std::string_view(*fonts) : std::string_view());
    auto folder = html_engine_sandbox::caption_page_dir();
    if (!folder) return std::nullopt;
    const fs::path path = *folder / (utils::blake3_hex(document).substr(0, 16) + ".html");
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
    // Whole or not at all: a reader never sees half a page.
    if (!graphic_template::write_atomically(path, document)) return std::nullopt;
    return path;
}

RequestFilter page_filter(const fs::path& document) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(document, ec);
    std::string own = ec ? document.string() : real.string();
    own.erase(0, own.find_first_not_of('/'));  // file_path answers no leading slash
    return std::make_shared<const std::function<bool(const std::string&)>>(
        [own = std::move(own)](const std::string& url) {
            if (url.starts_with("data:") || url == "about:blank") return true;
            // A file URL with a host part names another file than its path.
            if (!url.starts_with("file:///")) return false;
            const auto path = html_engine_sandbox::file_path(url);
            return path && *path == own;
        });
}

std::string paint_script(std::string_view request_json) {
    return "window.__tavikCaptions.paint(" + std::string(request_json) + ");";
}

CaptionPages::~CaptionPages() = default;

std::size_t CaptionPages::open_pages() const {
    std::lock_guard lock(pages_lock_);
    return pages_.size();
}

SharedFrameResult CaptionPages::frame(const CaptionFrameRequest& request) {
    std::shared_ptr<Page> page;
    {
        std::lock_guard lock(pages_lock_);
        const std::uint64_t revision = fonts::revision();
        std::erase_if(pages_, [revision](const auto& entry) { return entry.second->revision != revision; });
        const auto key = size_key(request.width, request.height);
        if (auto found = pages_.find(key); found != pages_.end()) {
            page = found->second;
        } else {
            auto file = page_file();
            if (!file) return std::unexpected(FrameRenderError::failed("the caption page could not be written"));
            const std::string url = file_url(*file);
            const auto start = Clock::now();
            auto opened = Composition::open_with(url, request.width, request.height, page_filter(*file));
            if (!opened) {
                log::warn(kLogTarget, "html engine: caption page did not open",
                          {{"error", opened.error().to_string()},
                           {"width", std::to_string(request.width)},
                           {"height", std::to_string(request.height)}});
                return std::unexpected(engine_error(opened.error(), std::chrono::seconds(2)));
            }
            if (!wait_for_fonts(*opened)) {
                return std::unexpected(FrameRenderError::failed("the caption page's fonts did not load"));
            }
            // The first paint of a fresh page is slow; this one is not kept.
            (void)opened->frame_at_with(paint_script(request.request), 0.0, std::chrono::seconds(2));
            log::info(kLogTarget, "html engine: caption page opened",
                      {{"width", std::to_string(request.width)},
                       {"height", std::to_string(request.height)},
                       {"open_ms", millis(start)}});
            page = std::make_shared<Page>(std::move(*opened), revision);
            pages_[key] = page;
        }
    }
    std::lock_guard frames(page->frames_lock);
    for (const auto& [text, frame] : page->frames) {
        if (text == request.request) return frame;
    }
    const auto start = Clock::now();
    auto painted = page->composition.frame_at_with(paint_script(request.request), 0.0, timeout_);
    if (const double ms = elapsed_ms(start); ms > 100) {
        log::warn(kLogTarget, "html engine: slow caption frame", {{"elapsed_ms", std::to_string(ms)}});
    }
    if (!painted) {
        log::warn(kLogTarget, "html engine: caption frame unavailable", {{"error", painted.error().to_string()}});
        return std::unexpected(engine_error(painted.error(), timeout_));
    }
    auto frame = std::make_shared<const preview::OverlayFrame>(preview::OverlayFrame{
        std::move(painted->pixels), painted->time, painted->width, painted->height});
    if (page->frames.size() >= kFramesKept) page->frames.pop_front();
    page->frames.emplace_back(request.request, frame);
    return frame;
}

html_composition_frames::FrameResult EngineCaptionPage::paint(const CaptionFrameRequest& request) {
    auto frame = pages_->frame(request);
    if (!frame) return std::unexpected(frame.error());
    return html_composition_frames::HtmlFrame{(*frame)->pixels, (*frame)->width, (*frame)->height};
}

}  // namespace tavik::html_engine::captions
