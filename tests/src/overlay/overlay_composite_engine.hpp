#pragma once
// A stand-in HTML engine for overlay composites: every page is painted at
// the size asked (the placed renderer at the composition's own size) with a
// premultiplied pattern whose alpha runs from 0 to 255, and every paint is
// counted. Installed for the life of the object.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "html_composition/engine.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/probe.hpp"

namespace tavik::overlay_composite::testing {

namespace hf = html_composition_frames;

// Premultiplied BGRA pixel (x, y): alpha sweeps 0..255 across the row, the
// colours stay at or below it.
inline std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = pixels.data() + (std::size_t(y) * width + x) * 4;
            const unsigned a = width > 1 ? x * 255u / (width - 1) : 255u;
            p[0] = static_cast<std::uint8_t>(a * ((y * 53u) % 256u) / 255u);
            p[1] = static_cast<std::uint8_t>(a * ((x * 29u + y * 7u) % 256u) / 255u);
            p[2] = static_cast<std::uint8_t>(a * 200u / 255u);
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return pixels;
}

class CompositeEngine {
public:
    struct Paint {
        std::filesystem::path page;
        std::optional<std::string> state;
        double seconds = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    CompositeEngine() : self_(std::make_shared<Shared>()) {
        auto shared = self_;
        hf::set_sized_renderer(std::make_shared<const hf::SizedRendererHook>(
            [shared](const std::filesystem::path& page, const std::optional<std::string>& state, double seconds,
                     std::uint32_t width, std::uint32_t height) {
                return shared->paint({page, state, seconds, width, height});
            }));
        hf::set_renderer(std::make_shared<const hf::RendererHook>(
            [shared](const std::filesystem::path& page, const std::optional<std::string>& state,
                     double seconds) -> hf::FrameResult {
                const auto info = html_composition::probe(page);
                if (!info) return std::unexpected(hf::FrameRenderError::failed("no composition"));
                return shared->paint({page, state, seconds, info->width, info->height});
            }));
    }
    ~CompositeEngine() {
        hf::set_sized_renderer(nullptr);
        hf::set_renderer(nullptr);
    }
    CompositeEngine(const CompositeEngine&) = delete;
    CompositeEngine& operator=(const CompositeEngine&) = delete;

    std::uint32_t paints() const { return self_->count.load(); }
    std::vector<Paint> painted() const {
        std::lock_guard held(self_->mutex);
        return self_->log;
    }
    // Called before each paint, with the paint's number from 1.
    void on_paint(std::function<void(std::uint32_t, const Paint&)> hook) {
        std::lock_guard held(self_->mutex);
        self_->hook = std::move(hook);
    }
    // Paint number `n` and every later one fail with `text`.
    void fail_from(std::uint32_t n, std::string text) {
        std::lock_guard held(self_->mutex);
        self_->fail_from = n;
        self_->failure = std::move(text);
    }
    // Each paint takes this long (to make renders overlap).
    void slow(std::chrono::milliseconds delay) {
        std::lock_guard held(self_->mutex);
        self_->delay = delay;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::atomic<std::uint32_t> count{0};
        std::vector<Paint> log;
        std::function<void(std::uint32_t, const Paint&)> hook;
        std::uint32_t fail_from = 0;
        std::string failure;
        std::chrono::milliseconds delay{0};

        hf::FrameResult paint(Paint asked) {
            const std::uint32_t n = ++count;
            std::function<void(std::uint32_t, const Paint&)> call;
            std::chrono::milliseconds wait{0};
            std::optional<std::string> fails;
            {
                std::lock_guard held(mutex);
                log.push_back(asked);
                call = hook;
                wait = delay;
                if (fail_from != 0 && n >= fail_from) fails = failure;
            }
            if (call) call(n, asked);
            if (wait.count() > 0) std::this_thread::sleep_for(wait);
            if (fails) return std::unexpected(hf::FrameRenderError::failed(*fails));
            return hf::HtmlFrame{pattern(asked.width, asked.height), asked.width, asked.height};
        }
    };
    std::shared_ptr<Shared> self_;
};

}  // namespace tavik::overlay_composite::testing
