#pragma once
// A stand-in for the shell's monitor views: content views by window label
// whose views record their frame, attachment, chrome and presented frames,
// and an application handle whose main-thread work waits in a queue until
// the test runs it.

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/native_view.hpp"

namespace tavik::preview::testing {

struct FakeViewRecord {
    ViewRect frame;
    bool attached = false;
    bool alive = true;
    bool presented = false;
    ViewChrome chrome;
    int frames_presented = 0;
    std::shared_ptr<const gpu::Texture> last_frame;  // a copy of the last frame presented
};

class FakeBackend final : public NativeViewBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeViewRecord> record) : record_(std::move(record)) {}
    ~FakeBackend() override {
        record_->alive = false;
        record_->attached = false;
    }
    void set_frame(const ViewRect& frame) override { record_->frame = frame; }
    bool has_superview() const override { return record_->attached; }
    void attach() override { record_->attached = true; }
    void detach() override { record_->attached = false; }
    void set_chrome(const ViewChrome& chrome) override { record_->chrome = chrome; }
    gpu::SoftwareSurface::Sink present_sink() override {
        return [record = record_](const gpu::TextureView& frame) {
            ++record->frames_presented;
            if (frame) record->last_frame = std::make_shared<const gpu::Texture>(*frame);
        };
    }

private:
    std::shared_ptr<FakeViewRecord> record_;
};

class FakeContentView final : public NativeContentView {
public:
    explicit FakeContentView(std::string label, double scale = 1) : label_(std::move(label)), scale_(scale) {}
    std::string label() const override { return label_; }
    ViewRect host_frame() const override { return host; }
    double backing_scale() const override { return scale_; }
    std::expected<std::unique_ptr<NativeViewBackend>, std::string> create_view(const ViewRect& frame, bool presented,
                                                                               std::uint64_t) override {
        if (fail_next) {
            fail_next = false;
            return std::unexpected(std::string("failed to init the widget"));
        }
        auto record = std::make_shared<FakeViewRecord>();
        record->frame = frame;
        record->presented = presented;
        views.push_back(record);
        return std::make_unique<FakeBackend>(record);
    }

    ViewRect host{0, 0, 1280, 800};
    bool fail_next = false;
    std::vector<std::shared_ptr<FakeViewRecord>> views;

private:
    std::string label_;
    double scale_;
};

class FakeViewHost final : public NativeViewHost {
public:
    std::expected<ContentViewRef, MetalPreviewError> content_view(std::string_view label) override {
        auto it = windows.find(std::string(label));
        if (it == windows.end()) {
            return std::unexpected(MetalPreviewError::window_handle(std::string(label) + " window not found"));
        }
        return it->second;
    }
    std::expected<void, MetalPreviewError> apply_transparent_window(std::string_view) override { return {}; }

    std::shared_ptr<FakeContentView> add(const std::string& label) {
        auto view = std::make_shared<FakeContentView>(label);
        windows[label] = view;
        return view;
    }
    std::map<std::string, std::shared_ptr<FakeContentView>> windows;
};

// Main-thread work queues until `run_posted`.
class QueuedApp final : public platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const nlohmann::json&) override { return true; }
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        emitted_.emplace_back(std::string(event), payload);
    }
    void run_on_main(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    // What was sent to every page so far: event names and payloads.
    std::vector<std::pair<std::string, nlohmann::json>> emitted() {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::size_t posted_count() {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }
    // Runs what was posted so far; answers how many ran.
    int run_posted() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(posted_);
        }
        for (auto& work : now) work();
        return static_cast<int>(now.size());
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;                     // guarded by mutex_
    std::vector<std::pair<std::string, nlohmann::json>> emitted_;  // guarded by mutex_
};

// A preview state registered on a queued app with a fake host and the
// windows "main" and "editor-2".
struct PreviewFixture {
    PreviewFixture() {
        app.managed().manage(std::shared_ptr<NativeViewHost>(host));
        app.managed().manage(state);
        main = host->add("main");
        editor = host->add("editor-2");
    }
    // The record of a monitor's live view (program: the presented one).
    std::shared_ptr<FakeViewRecord> live_view(bool program) {
        std::shared_ptr<FakeViewRecord> live;
        for (const auto& [label, window] : host->windows) {
            for (const auto& v : window->views) {
                if (v->alive && v->presented == program) live = v;
            }
        }
        return live;
    }
    std::shared_ptr<FakeViewRecord> program_view() { return live_view(true); }
    std::shared_ptr<FakeViewRecord> source_view() { return live_view(false); }

    QueuedApp app;
    std::shared_ptr<FakeViewHost> host = std::make_shared<FakeViewHost>();
    std::shared_ptr<MetalPreviewState> state = std::make_shared<MetalPreviewState>();
    std::shared_ptr<FakeContentView> main;
    std::shared_ptr<FakeContentView> editor;
};

// An initialised preview whose Program monitor is `width` × `height`
// device pixels at the page's origin; frames shown are read back as BGRA.
struct RenderFixture : PreviewFixture {
    explicit RenderFixture(std::uint32_t width = 8, std::uint32_t height = 4) {
        EXPECT_TRUE(state->init_on_window(app, "main"));
        state->update_bounds_seq(PreviewBounds{.width = double(width), .height = double(height)}, 1, app);
    }
    ~RenderFixture() {
        // No retry loop outlives the fixture's application.
        (void)state->pending_bounds().take_program();
        (void)state->pending_bounds().take_source();
        for (int i = 0; i < 500 && state->pending_bounds().retry_scheduled.load(); ++i) {
            app.run_posted();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        state->readback_threads().join_all();
    }
    // The pixel (x, y) of the last frame the monitor showed, B G R A.
    static std::array<std::uint8_t, 4> pixel(const std::shared_ptr<FakeViewRecord>& view, std::uint32_t x,
                                             std::uint32_t y) {
        std::array<std::uint8_t, 4> px{};
        if (!view || !view->last_frame || x >= view->last_frame->width || y >= view->last_frame->height) return px;
        const std::size_t at = (std::size_t{y} * view->last_frame->width + x) * 4;
        std::copy_n(view->last_frame->bgra.begin() + static_cast<std::ptrdiff_t>(at), 4, px.begin());
        return px;
    }
    std::array<std::uint8_t, 4> program_pixel(std::uint32_t x, std::uint32_t y) { return pixel(program_view(), x, y); }
    int program_frames() { return program_view() ? program_view()->frames_presented : 0; }
};

// Opaque colours as B G R A.
inline constexpr std::array<std::uint8_t, 4> kRed{0, 0, 255, 255};
inline constexpr std::array<std::uint8_t, 4> kBlue{255, 0, 0, 255};

// A frame of one opaque colour, B G R A.
inline std::vector<std::uint8_t> solid_bgra(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> px) {
    std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) std::copy(px.begin(), px.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    return bytes;
}

}  // namespace tavik::preview::testing
