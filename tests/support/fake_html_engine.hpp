#pragma once
// An in-process stand-in for the HTML engine behind the engine interfaces:
// deterministic premultiplied frames, scripted paint time-outs and
// failures, and a count of what was asked. Installed for the life of the
// object, then uninstalled.
//
//   FakeHtmlEngine engine({.width = 64, .height = 32});
//   engine.time_out_at(4, 2);   // frame at t=4/fps times out twice, then paints

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "html_composition/frames.hpp"
#include "html_engine/caption_page.hpp"

namespace tavik::test {

// Pixel (x, y) of the frame at `seconds`: a premultiplied BGRA pattern that
// changes with x, y and time, with alpha between 0 and 255.
std::vector<std::uint8_t> fake_frame_pixels(std::uint32_t width, std::uint32_t height, double seconds);

class FakeFrameRenderer : public html_composition_frames::FrameRenderer {
public:
    struct Options {
        std::uint32_t width = 32;
        std::uint32_t height = 16;
    };
    explicit FakeFrameRenderer(Options options) : options_(options) {}

    html_composition_frames::FrameResult render(const std::filesystem::path& document,
                                                const std::optional<std::string>& state, double seconds) override;
    void invalidate(const std::filesystem::path& document) override;

    // The next `count` renders of the frame at `seconds` time out.
    void time_out_at(double seconds, std::uint32_t count);
    // Every render of the frame at `seconds` fails with `text`.
    void fail_at(double seconds, std::string text);
    // The frame at `seconds` comes with fewer pixels than its size needs,
    // which no PNG can be written from.
    void short_at(double seconds);
    // Called before each render (e.g. to cancel or change files mid-bake).
    void on_render(std::function<void(double seconds)> hook);

    std::uint32_t renders() const;
    std::uint32_t invalidations() const;
    std::optional<std::string> last_state() const;

private:
    Options options_;
    mutable std::mutex mutex_;
    std::map<double, std::uint32_t> timeouts_;
    std::map<double, std::string> failures_;
    std::map<double, bool> short_;
    std::function<void(double)> hook_;
    std::uint32_t renders_ = 0;
    std::uint32_t invalidations_ = 0;
    std::optional<std::string> last_state_;
};

// Installs a FakeFrameRenderer while alive.
class FakeHtmlEngine {
public:
    explicit FakeHtmlEngine(FakeFrameRenderer::Options options = {});
    ~FakeHtmlEngine();
    FakeHtmlEngine(const FakeHtmlEngine&) = delete;
    FakeHtmlEngine& operator=(const FakeHtmlEngine&) = delete;

    FakeFrameRenderer& renderer() { return *renderer_; }

private:
    std::shared_ptr<FakeFrameRenderer> renderer_;
};

// A caption page whose requests come from a table of frame → caption text
// and whose paintings draw an opaque box of fixed size at a fixed place.
class FakeCaptionPage : public html_engine::captions::CaptionPage {
public:
    struct Box {
        std::uint32_t x = 0, y = 0, width = 0, height = 0;
    };
    FakeCaptionPage(std::map<std::uint32_t, std::string> captions, Box box) : captions_(std::move(captions)), box_(box) {}

    std::optional<html_engine::captions::CaptionFrameRequest> frame_request(const types::Sequence& sequence,
                                                                            std::uint32_t fps_num, std::uint32_t fps_den,
                                                                            std::uint32_t frame, std::uint32_t width,
                                                                            std::uint32_t height) override;
    html_composition_frames::FrameResult paint(const html_engine::captions::CaptionFrameRequest& request) override;

    std::uint32_t paintings() const;
    // The next `count` paintings time out.
    void time_out_next(std::uint32_t count);

private:
    std::map<std::uint32_t, std::string> captions_;
    Box box_;
    mutable std::mutex mutex_;
    std::uint32_t paintings_ = 0;
    std::uint32_t timeouts_ = 0;
};

// Installs a caption page while alive.
class InstalledCaptionPage {
public:
    explicit InstalledCaptionPage(std::shared_ptr<html_engine::captions::CaptionPage> page) {
        html_engine::captions::install(std::move(page));
    }
    ~InstalledCaptionPage() { html_engine::captions::install(nullptr); }
    InstalledCaptionPage(const InstalledCaptionPage&) = delete;
    InstalledCaptionPage& operator=(const InstalledCaptionPage&) = delete;
};

}  // namespace tavik::test
