#pragma once
// A window host for benchmarks whose monitor views take a present as the
// desktop shell's widget does: the frame is copied into the one buffer the
// view keeps (the GTK view assigns into its own), not into a new texture per
// present as the tests' stand-in records it. A 1080p present into fresh
// memory faults in 8 MB of pages first, a cost the application never pays
// and a figure of what the user waits for must not include.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "preview/native_view.hpp"

namespace tavik::bench {

// What one view showed last.
struct ShownPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
};

struct ShellViewRecord {
    bool presented = false;  // the Program monitor's view
    bool alive = true;       // set on the main thread
    bool attached = false;
    int frames_presented = 0;  // guarded by lock
    std::mutex lock;
    ShownPicture shown;  // guarded by lock

    // A copy of the last picture, empty when none was presented.
    ShownPicture last() {
        std::lock_guard held(lock);
        return shown;
    }
};

class ShellViewBackend final : public preview::NativeViewBackend {
public:
    explicit ShellViewBackend(std::shared_ptr<ShellViewRecord> record) : record_(std::move(record)) {}
    ~ShellViewBackend() override { record_->alive = false; }
    void set_frame(const preview::ViewRect&) override {}
    bool has_superview() const override { return record_->attached; }
    void attach() override { record_->attached = true; }
    void detach() override { record_->attached = false; }
    void set_chrome(const preview::ViewChrome&) override {}
    preview::gpu::SoftwareSurface::Sink present_sink() override {
        return [record = record_](const preview::gpu::TextureView& frame) {
            if (!frame) return;
            std::lock_guard held(record->lock);
            ++record->frames_presented;
            record->shown.bgra.assign(frame->bgra.begin(), frame->bgra.end());
            record->shown.width = frame->width;
            record->shown.height = frame->height;
        };
    }

private:
    std::shared_ptr<ShellViewRecord> record_;
};

// One window, "main", whose content view records the views made in it.
class ShellViewHost final : public preview::NativeViewHost {
public:
    class Content final : public preview::NativeContentView {
    public:
        std::string label() const override { return "main"; }
        preview::ViewRect host_frame() const override { return {0, 0, 1280, 800}; }
        double backing_scale() const override { return 1; }
        std::expected<std::unique_ptr<preview::NativeViewBackend>, std::string> create_view(
            const preview::ViewRect&, bool presented, std::uint64_t) override {
            auto record = std::make_shared<ShellViewRecord>();
            record->presented = presented;
            views.push_back(record);
            return std::make_unique<ShellViewBackend>(std::move(record));
        }
        std::vector<std::shared_ptr<ShellViewRecord>> views;  // main thread
    };

    std::expected<preview::ContentViewRef, preview::MetalPreviewError> content_view(std::string_view label) override {
        if (label != "main") {
            return std::unexpected(preview::MetalPreviewError::window_handle(std::string(label) + " window not found"));
        }
        return content_;
    }
    std::expected<void, preview::MetalPreviewError> apply_transparent_window(std::string_view) override { return {}; }

    // The live Program view: what the monitor shows.
    std::shared_ptr<ShellViewRecord> program_view() const {
        std::shared_ptr<ShellViewRecord> live;
        for (const auto& view : content_->views) {
            if (view->alive && view->presented) live = view;
        }
        return live;
    }

private:
    std::shared_ptr<Content> content_ = std::make_shared<Content>();
};

}  // namespace tavik::bench
