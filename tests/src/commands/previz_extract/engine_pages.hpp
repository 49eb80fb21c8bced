#pragma once
// The offscreen engine behind the frame hooks, as the application installs
// it, for tests that render shot pages with the real browser: one engine
// page per document, opened at the composition's own size on first use.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "html_composition/frames.hpp"
#include "html_composition/probe.hpp"
#include "html_engine/host.hpp"
#include "tavik-html-engine/composition.hpp"

namespace tavik::test {

class EnginePages : public html_composition_frames::FrameRenderer {
public:
    using FrameResult = html_composition_frames::FrameResult;
    using FrameRenderError = html_composition_frames::FrameRenderError;

    FrameResult render(const std::filesystem::path& document, const std::optional<std::string>&,
                       double seconds) override {
        std::lock_guard lock(mutex_);
        auto found = pages_.find(document);
        if (found == pages_.end()) {
            const auto info = html_composition::probe(document);
            if (!info) return std::unexpected(FrameRenderError::failed("not a composition"));
            auto opened = html_engine::Composition::open(html_engine::file_url(document), info->width, info->height);
            if (!opened) return std::unexpected(FrameRenderError::failed(opened.error().to_string()));
            found = pages_.emplace(document, std::move(*opened)).first;
        }
        auto frame = found->second.frame_at(seconds, std::chrono::seconds(60));
        if (!frame) return std::unexpected(FrameRenderError::failed(frame.error().to_string()));
        return html_composition_frames::HtmlFrame{std::move(frame->pixels), frame->width, frame->height};
    }
    void invalidate(const std::filesystem::path& document) override {
        std::lock_guard lock(mutex_);
        pages_.erase(document);
    }
    void close_all() {
        std::lock_guard lock(mutex_);
        pages_.clear();
    }

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, html_engine::Composition> pages_;
};

}  // namespace tavik::test
