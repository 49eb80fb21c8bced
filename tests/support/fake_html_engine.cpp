#include "fake_html_engine.hpp"

#include <cmath>

namespace tavik::test {

namespace frames = html_composition_frames;

namespace {
constexpr std::uint64_t kFakeTimeoutMs = 5000;
}

std::vector<std::uint8_t> fake_frame_pixels(std::uint32_t width, std::uint32_t height, double seconds) {
    std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
    const auto step = static_cast<std::uint32_t>(std::llround(seconds * 1000));
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &out[(std::size_t(y) * width + x) * 4];
            const auto a = static_cast<std::uint8_t>((x * 7 + y * 13 + step) % 256);
            // Premultiplied: no colour channel above alpha.
            p[0] = static_cast<std::uint8_t>(a * ((x + step) % 4) / 3);
            p[1] = static_cast<std::uint8_t>(a * (y % 3) / 2);
            p[2] = a;
            p[3] = a;
        }
    }
    return out;
}

frames::FrameResult FakeFrameRenderer::render(const std::filesystem::path&, const std::optional<std::string>& state,
                                              double seconds) {
    std::function<void(double)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    if (hook) hook(seconds);
    std::lock_guard lock(mutex_);
    ++renders_;
    last_state_ = state;
    if (auto it = timeouts_.find(seconds); it != timeouts_.end() && it->second > 0) {
        --it->second;
        return std::unexpected(frames::FrameRenderError::timed_out(kFakeTimeoutMs));
    }
    if (auto it = failures_.find(seconds); it != failures_.end()) {
        return std::unexpected(frames::FrameRenderError::failed(it->second));
    }
    frames::HtmlFrame frame{fake_frame_pixels(options_.width, options_.height, seconds), options_.width,
                            options_.height};
    if (short_.contains(seconds)) frame.pixels.resize(frame.pixels.size() / 2);
    return frame;
}

void FakeFrameRenderer::short_at(double seconds) {
    std::lock_guard lock(mutex_);
    short_[seconds] = true;
}

void FakeFrameRenderer::invalidate(const std::filesystem::path&) {
    std::lock_guard lock(mutex_);
    ++invalidations_;
}

void FakeFrameRenderer::time_out_at(double seconds, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    timeouts_[seconds] = count;
}

void FakeFrameRenderer::fail_at(double seconds, std::string text) {
    std::lock_guard lock(mutex_);
    failures_[seconds] = std::move(text);
}

void FakeFrameRenderer::on_render(std::function<void(double)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::uint32_t FakeFrameRenderer::renders() const {
    std::lock_guard lock(mutex_);
    return renders_;
}

std::uint32_t FakeFrameRenderer::invalidations() const {
    std::lock_guard lock(mutex_);
    return invalidations_;
}

std::optional<std::string> FakeFrameRenderer::last_state() const {
    std::lock_guard lock(mutex_);
    return last_state_;
}

FakeHtmlEngine::FakeHtmlEngine(FakeFrameRenderer::Options options)
    : renderer_(std::make_shared<FakeFrameRenderer>(options)) {
    frames::install_renderer(renderer_);
}

FakeHtmlEngine::~FakeHtmlEngine() { frames::install_renderer(nullptr); }

std::optional<html_engine::captions::CaptionFrameRequest> FakeCaptionPage::frame_request(
    const types::Sequence&, std::uint32_t, std::uint32_t, std::uint32_t frame, std::uint32_t width,
    std::uint32_t height) {
    auto it = captions_.find(frame);
    if (it == captions_.end()) return std::nullopt;
    return html_engine::captions::CaptionFrameRequest{"{\"text\":\"" + it->second + "\"}", width, height};
}

frames::FrameResult FakeCaptionPage::paint(const html_engine::captions::CaptionFrameRequest& request) {
    std::lock_guard lock(mutex_);
    ++paintings_;
    if (timeouts_ > 0) {
        --timeouts_;
        return std::unexpected(frames::FrameRenderError::timed_out(kFakeTimeoutMs));
    }
    frames::HtmlFrame frame{std::vector<std::uint8_t>(std::size_t(request.width) * request.height * 4, 0),
                            request.width, request.height};
    for (std::uint32_t y = box_.y; y < box_.y + box_.height && y < request.height; ++y) {
        for (std::uint32_t x = box_.x; x < box_.x + box_.width && x < request.width; ++x) {
            std::uint8_t* p = &frame.pixels[(std::size_t(y) * request.width + x) * 4];
            p[0] = p[1] = p[2] = p[3] = 255;
        }
    }
    return frame;
}

std::uint32_t FakeCaptionPage::paintings() const {
    std::lock_guard lock(mutex_);
    return paintings_;
}

void FakeCaptionPage::time_out_next(std::uint32_t count) {
    std::lock_guard lock(mutex_);
    timeouts_ = count;
}

}  // namespace tavik::test
