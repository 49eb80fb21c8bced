// The composition hosts over fake compositions whose timing the tests
// choose: opening once, resource epochs, failure memory, the open-page
// table, in-place edits, background preparation and the overlay source.
#include "html_engine/compositions.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "graphics/graphic_edit_written_hook.hpp"

namespace tavik::html_engine_host {
namespace {

using namespace std::chrono_literals;

// How the fake compositions of one test answer, and what was asked of them.
struct Control {
    std::mutex mutex;
    std::condition_variable changed;
    bool open_gate = true;  // openers wait while false
    bool edit_gate = true;  // evaluations wait while false
    std::map<std::string, int> opened;  // by document URL
    std::size_t opening = 0;            // openers waiting on the gate
    std::size_t evaluating = 0;
    std::optional<html_engine::EngineError> open_error;
    std::string answer = "true";
    std::chrono::milliseconds render_delay{0};
    std::vector<double> renders;
    // Of every composition opened.
    bool closed = false;
    bool hung = false;
    std::optional<std::string> failure;
    // The hosts' clock.
    std::chrono::steady_clock::time_point now{};
    double opened_scale = 0;  // of the last open

    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, pred);
    }
    void set(bool Control::*flag, bool value) {
        std::lock_guard lock(mutex);
        this->*flag = value;
        changed.notify_all();
    }
    int opens() {
        std::lock_guard lock(mutex);
        int total = 0;
        for (const auto& [url, count] : opened) total += count;
        return total;
    }
};

class FakeComposition final : public PageComposition {
public:
    explicit FakeComposition(std::shared_ptr<Control> control) : control_(std::move(control)) {}

    std::expected<html_engine::Frame, html_engine::EngineError> frame_at_with(std::string_view, double time,
                                                                             Duration) override {
        std::this_thread::sleep_for(control_->render_delay);
        std::lock_guard lock(control_->mutex);
        control_->renders.push_back(time);
        control_->changed.notify_all();
        return html_engine::Frame{std::vector<std::uint8_t>(4 * 4 * 4), time, 4, 4};
    }
    std::expected<std::string, html_engine::EngineError> audit_at(double, Duration) override {
        return std::unexpected(html_engine::EngineError::closed());
    }
    std::expected<std::string, html_engine::EngineError> evaluate(std::string_view, Duration) override {
        std::unique_lock lock(control_->mutex);
        ++control_->evaluating;
        control_->changed.notify_all();
        control_->changed.wait(lock, [&] { return control_->edit_gate; });
        --control_->evaluating;
        return control_->answer;
    }
    double set_scale(double scale) override { return std::exchange(scale_, scale); }
    double scale() const override { return scale_; }
    bool is_hung() const override { return locked(&Control::hung); }
    bool is_closed() const override { return locked(&Control::closed); }
    std::optional<std::string> failure() const override {
        std::lock_guard lock(control_->mutex);
        return control_->failure;
    }
    std::uintptr_t identity() const override { return reinterpret_cast<std::uintptr_t>(this); }

private:
    bool locked(bool Control::*flag) const {
        std::lock_guard lock(control_->mutex);
        return (*control_).*flag;
    }
    std::shared_ptr<Control> control_;
    double scale_ = 1;
};

HostOptions fake_options(std::shared_ptr<Control> control) {
    HostOptions options;
    options.opener = [control](const OpenRequest& request)
        -> std::expected<std::unique_ptr<PageComposition>, html_engine::EngineError> {
        std::unique_lock lock(control->mutex);
        ++control->opening;
        control->changed.notify_all();
        control->changed.wait(lock, [&] { return control->open_gate; });
        --control->opening;
        ++control->opened[request.url];
        control->opened_scale = request.scale;
        control->changed.notify_all();
        if (control->open_error) return std::unexpected(*control->open_error);
        auto composition = std::make_unique<FakeComposition>(control);
        composition->set_scale(request.scale);
        return composition;
    };
    options.now = [control] {
        std::lock_guard lock(control->mutex);
        return control->now;
    };
    options.page = PageOptions{.ahead = {}, .oneshot = false};
    options.raster = RasterSettings{};
    return options;
}

class Hosts : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("tavik-hosts-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "cache");
        const char* cache = std::getenv("XDG_CACHE_HOME");
        if (cache) saved_cache_ = cache;
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        renderer = HtmlCompositions::make(nullptr, 2s, fake_options(control));
        overlay = HtmlCompositions::make(renderer, 250ms, fake_options(overlay_control));
    }
    void TearDown() override {
        // Background threads of the hosts finish before the files go.
        control->set(&Control::open_gate, true);
        control->set(&Control::edit_gate, true);
        overlay_control->set(&Control::open_gate, true);
        overlay_control->set(&Control::edit_gate, true);
        for (auto* host : {renderer.get(), overlay.get()}) {
            for (int i = 0; i < 500; ++i) {
                {
                    std::lock_guard lock(host->queue_mutex);
                    if (!host->queue.running) break;
                }
                std::this_thread::sleep_for(5ms);
            }
        }
        if (saved_cache_) ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path graphic(const std::string& name, const std::string& body = "<p>x</p>") {
        const fs::path path = root_ / (name + ".html");
        std::ofstream(path) << "<!doctype html><html><body><div data-composition-id=\"" << name
                            << "\" data-width=\"64\" data-height=\"32\" data-duration=\"2\">" << body
                            << "</div></body></html>";
        return path;
    }
    static bool open_in(HtmlCompositions& host, const fs::path& path) {
        std::lock_guard lock(host.pages.mutex);
        return host.pages.table.contains(path);
    }
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    fs::path root_;
    std::optional<std::string> saved_cache_;
    std::shared_ptr<Control> control = std::make_shared<Control>();
    std::shared_ptr<Control> overlay_control = std::make_shared<Control>();
    std::shared_ptr<HtmlCompositions> renderer;
    std::shared_ptr<HtmlCompositions> overlay;
};

TEST_F(Hosts, ConcurrentCallersShareOneOpen) {
    const fs::path path = graphic("shared");
    control->set(&Control::open_gate, false);
    std::vector<std::future<PageResult>> callers;
    for (int i = 0; i < 8; ++i) {
        callers.push_back(std::async(std::launch::async, [&] { return renderer->page(path); }));
    }
    ASSERT_TRUE(control->wait_for([&] { return control->opening == 1; }));
    // A rewrite cannot fence a path that is being opened.
    EXPECT_FALSE(html_page_open::fence(renderer->opens, path));
    std::this_thread::sleep_for(20ms);
    control->set(&Control::open_gate, true);
    std::vector<PagePtr> pages;
    for (auto& caller : callers) {
        auto page = caller.get();
        ASSERT_TRUE(page) << page.error().message();
        pages.push_back(*page);
    }
    EXPECT_EQ(control->opens(), 1);
    for (const auto& page : pages) EXPECT_EQ(page, pages.front());
    EXPECT_EQ(std::make_pair(pages.front()->width(), pages.front()->height()), std::make_pair(64u, 32u));
}

TEST_F(Hosts, AnInvalidationDuringTheLoadDiscardsIt) {
    const fs::path path = graphic("stale");
    EXPECT_EQ(html_page_open::resource_epoch(renderer->opens, path), 0u);
    control->set(&Control::open_gate, false);
    auto loading = std::async(std::launch::async, [&] { return renderer->page(path); });
    ASSERT_TRUE(control->wait_for([&] { return control->opening == 1; }));
    html_page_open::bump_resource_epoch(renderer->opens, path);
    EXPECT_EQ(html_page_open::resource_epoch(renderer->opens, path), 1u);
    control->set(&Control::open_gate, true);
    auto stale = loading.get();
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message(), "graphic resources changed while opening");
    EXPECT_FALSE(open_in(*renderer, path));
    // Not remembered as a failure: the next request opens a fresh page.
    auto fresh = renderer->page(path);
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(control->opens(), 2);
}

TEST_F(Hosts, AFailedOpenIsRefusedUntilTheFileChanges) {
    const fs::path path = graphic("broken");
    control->open_error = html_engine::EngineError::page_failed("boom");
    auto first = renderer->page(path);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), html_engine::EngineError::page_failed("boom").to_string());
    auto again = renderer->page(path);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), first.error().message() + " (failed 1 time in a row; opened again in 10 s)");
    EXPECT_EQ(control->opens(), 1);
    // Past the backoff the same version is tried again, and refused longer.
    control->now += 10s;
    ASSERT_FALSE(renderer->page(path));
    EXPECT_EQ(control->opens(), 2);
    EXPECT_EQ(renderer->page(path).error().message(),
              first.error().message() + " (failed 2 times in a row; opened again in 20 s)");
    // A new version of the file is never refused.
    control->open_error.reset();
    graphic("broken", "<p>mended, and longer</p>");
    auto mended = renderer->page(path);
    ASSERT_TRUE(mended) << mended.error().message();
    EXPECT_EQ(control->opens(), 3);
}

// A document's declared size is outside input: one past what the engine
// paints is refused with its size, and the engine is never asked to open it.
TEST_F(Hosts, APageDeclaredLargerThanTheEngineDrawsIsRefused) {
    struct Case {
        const char* width;
        const char* height;
        bool opens;
    };
    for (const Case& c : {Case{"100000", "100000", false}, Case{"8193", "16", false}, Case{"16", "8193", false},
                          Case{"8192", "4609", false}, Case{"8192", "4608", true}}) {
        const std::string name = std::string("sized-") + c.width + "x" + c.height;
        const fs::path path = root_ / (name + ".html");
        std::ofstream(path) << "<!doctype html><html><body><div data-composition-id=\"" << name << "\" data-width=\""
                            << c.width << "\" data-height=\"" << c.height << "\" data-duration=\"2\"></div></body></html>";
        const int before = control->opens();
        auto page = renderer->page(path);
        EXPECT_EQ(page.has_value(), c.opens) << name;
        EXPECT_EQ(control->opens(), before + (c.opens ? 1 : 0)) << name;
        if (!c.opens) {
            EXPECT_EQ(page.error().message(), std::string("HTML page of ") + c.width + "x" + c.height +
                                                  " pixels is larger than graphics are drawn (at most 8192 pixels a "
                                                  "side and 37748736 pixels in all)");
        }
    }
}

TEST_F(Hosts, AClosedPageIsDroppedAndAHungOneRemembered) {
    struct Case {
        const char* name;
        bool hung;
        std::optional<std::string> failure;
        std::optional<std::string> refusal;  // none: opened again at once
    };
    const Case cases[] = {
        {"hung with a reason", true, "the page threw", "HTML page cannot draw: the page threw"},
        {"hung without a reason", true, std::nullopt,
         "HTML page stopped answering after repeated frame paint timeouts"},
        {"closed, not hung", false, std::nullopt, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto local = std::make_shared<Control>();
        auto host = HtmlCompositions::make(nullptr, 2s, fake_options(local));
        const fs::path path = graphic("closed" + std::to_string(n++));
        ASSERT_TRUE(host->page(path));
        {
            std::lock_guard lock(local->mutex);
            local->closed = true;
            local->hung = c.hung;
            local->failure = c.failure;
        }
        EXPECT_EQ(host->cached(path, html_composition::document_stamp(path)), nullptr);
        EXPECT_FALSE(open_in(*host, path));
        {
            std::lock_guard lock(local->mutex);
            local->closed = false;
        }
        auto next = host->page(path);
        if (c.refusal) {
            ASSERT_FALSE(next);
            EXPECT_EQ(next.error().message(), *c.refusal + " (failed 1 time in a row; opened again in 10 s)");
            EXPECT_EQ(local->opens(), 1);
        } else {
            EXPECT_TRUE(next);
            EXPECT_EQ(local->opens(), 2);
        }
    }
}

TEST_F(Hosts, TheLeastRecentlyUsedPageLeavesPastCapacity) {
    for (const auto& [host, capacity] : {std::pair{renderer, 4}, std::pair{overlay, 6}}) {
        SCOPED_TRACE(capacity);
        std::vector<fs::path> paths;
        for (int i = 0; i <= capacity; ++i) paths.push_back(graphic("lru" + std::to_string(capacity) + "_" + std::to_string(i)));
        for (int i = 0; i < capacity; ++i) ASSERT_TRUE(host->page(paths[i]));
        // The first page is used again, so the second is now the oldest.
        ASSERT_TRUE(host->page(paths[0]));
        ASSERT_TRUE(host->page(paths[capacity]));
        EXPECT_TRUE(open_in(*host, paths[0]));
        EXPECT_FALSE(open_in(*host, paths[1]));
        for (int i = 2; i <= capacity; ++i) EXPECT_TRUE(open_in(*host, paths[i])) << i;
    }
}

TEST_F(Hosts, PagesFollowTheMonitorsRasterScale) {
    const fs::path first = graphic("scaled");
    auto page = renderer->page(first);
    ASSERT_TRUE(page);
    EXPECT_EQ(control->opened_scale, 1.0);
    warm(**page, 1.0, nullptr, std::nullopt);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock((*page)->state_mutex);
        return !(*page)->state.ahead.ready.empty();
    }));
    // A monitor half the page's size: the next lookup repaints at 1/2 and
    // drops the frames drawn at 1.
    renderer->raster.show(32, 16, std::nullopt);
    ASSERT_EQ(renderer->page(first), *page);
    EXPECT_EQ((*page)->composition().scale(), 0.5);
    {
        std::lock_guard lock((*page)->state_mutex);
        EXPECT_TRUE((*page)->state.ahead.ready.empty());
    }
    ASSERT_TRUE(renderer->page(graphic("scaled_later")));
    EXPECT_EQ(control->opened_scale, 0.5);
}

TEST_F(Hosts, AnEditTakenInPlaceMovesTheStampAndARefusedOneDropsThePage) {
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken);
        const fs::path path = graphic(taken ? "edit_taken" : "edit_refused");
        auto page = renderer->page(path);
        ASSERT_TRUE(page);
        const auto before = *html_composition::document_stamp(path);
        const html_composition::DocumentStamp after{before.len + 1, before.modified};
        auto editor_page = renderer->page(path);
        {
            std::lock_guard lock(renderer->editors_mutex);
            renderer->editors = {{path, before, *editor_page}, {root_ / "other.html", before, *editor_page}};
        }
        control->answer = taken ? "true" : "false";
        graphic_edit::LiveRewrite rewrite{{{{"e1", "color: red", std::nullopt}}}, before, after};
        renderer->take_rewrite(path, rewrite, "edit()");
        if (taken) {
            EXPECT_EQ(renderer->cached(path, after), *page);
            EXPECT_EQ(renderer->cached(path, before), nullptr);
        } else {
            EXPECT_FALSE(open_in(*renderer, path));
        }
        std::lock_guard lock(renderer->editors_mutex);
        if (taken) {
            ASSERT_EQ(renderer->editors.size(), 2u);
            EXPECT_EQ(renderer->editors[0].stamp, after);
            EXPECT_EQ(renderer->editors[1].stamp, before);  // another file
        } else {
            ASSERT_EQ(renderer->editors.size(), 1u);
            EXPECT_EQ(renderer->editors[0].path, root_ / "other.html");
        }
    }
}

TEST_F(Hosts, PreparationOpensAndWarmsInTheBackground) {
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) paths.push_back(graphic("prep" + std::to_string(i)).string());
    ASSERT_TRUE(overlay->page(paths[1]));
    overlay_control->set(&Control::open_gate, false);
    // Nothing to do, or only pages already open: no thread.
    overlay->prepare({});
    overlay->prepare({paths[1], paths[1]});
    overlay->warm_entries({}, std::nullopt);
    {
        std::lock_guard lock(overlay->queue_mutex);
        EXPECT_FALSE(overlay->queue.running);
    }
    // Neither call waits for the openings it asks for.
    overlay->prepare(paths);
    html_engine::GraphicsPlacement first{.path = paths[6], .start = 1, .end = 2, .offset = 0.5};
    html_engine::GraphicsPlacement second{.path = paths[7], .start = 1, .end = 2, .offset = 0.75};
    overlay->warm_entries({first}, 0.04);
    overlay->warm_entries({second}, 1.0 / 30);
    {
        std::lock_guard lock(overlay->queue_mutex);
        EXPECT_TRUE(overlay->queue.running);
        EXPECT_EQ(overlay->queue.warm, std::vector{second});
        EXPECT_EQ(overlay->queue.step, 1.0 / 30);
    }
    overlay_control->set(&Control::open_gate, true);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(overlay->queue_mutex);
        return !overlay->queue.running;
    }));
    // The first six paths, the open one not again; the replaced placement
    // never; the last one warmed at its page time.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(overlay_control->mutex);
        return std::find(overlay_control->renders.begin(), overlay_control->renders.end(), 0.75) !=
               overlay_control->renders.end();
    }));
    EXPECT_TRUE(open_in(*overlay, paths[7]));
    EXPECT_FALSE(open_in(*overlay, paths[6]));
    std::lock_guard lock(overlay_control->mutex);
    EXPECT_EQ(overlay_control->opened.size(), 7u);
    for (const auto& [url, count] : overlay_control->opened) EXPECT_EQ(count, 1) << url;
}

TEST_F(Hosts, OverlayFramesAnswerWithinTheWait) {
    const std::string path = graphic("frames").string();
    overlay_control->render_delay = 40ms;
    ASSERT_TRUE(overlay->page(path));
    for (double t : {0.0, 0.5, 1.25}) {
        const auto frame = overlay->frame_at(path, std::string(R"({"x":1})"), t);
        ASSERT_NE(frame, nullptr) << t;
        EXPECT_EQ(frame->time, t);
    }
    // A refused graphic answers none without another open.
    const std::string broken = graphic("refused").string();
    overlay_control->open_error = html_engine::EngineError::page_failed("boom");
    EXPECT_EQ(overlay->frame_at(broken, std::nullopt, 0), nullptr);
    EXPECT_EQ(overlay->frame_at(broken, std::nullopt, 0), nullptr);
    std::lock_guard lock(overlay_control->mutex);
    EXPECT_EQ(overlay_control->opened.size(), 2u);
    for (const auto& [url, count] : overlay_control->opened) EXPECT_EQ(count, 1) << url;
}

TEST_F(Hosts, StartPreparationAnswersWhetherEveryGraphicIsReady) {
    EXPECT_TRUE(overlay->prepare_start({}, 1.0 / 30));
    const fs::path ready = graphic("start");
    html_engine::GraphicsPlacement placement{.path = ready.string(), .start = 0, .end = 2};
    EXPECT_TRUE(overlay->prepare_start({{placement, 0.0}}, 1.0 / 30));
    html_engine::GraphicsPlacement missing{.path = (root_ / "missing.html").string(), .start = 0, .end = 2};
    EXPECT_FALSE(overlay->prepare_start({{placement, 0.0}, {missing, 0.0}}, 1.0 / 30));
}

TEST_F(Hosts, InvalidationForgetsThePageOnBothHostsAndReopensOnTheOverlay) {
    const fs::path path = graphic("changed");
    ASSERT_TRUE(renderer->page(path));
    ASSERT_TRUE(overlay->page(path));
    overlay->remember_failure(path, html_composition::document_stamp(path), FrameRenderError::failed("old"));
    overlay->invalidate(path.string());
    EXPECT_FALSE(open_in(*renderer, path));
    EXPECT_EQ(html_page_open::resource_epoch(renderer->opens, path), 1u);
    EXPECT_EQ(overlay->refused(path, html_composition::document_stamp(path)), std::nullopt);
    ASSERT_TRUE(eventually([&] { return overlay_control->opens() == 2; }));
    EXPECT_TRUE(eventually([&] { return open_in(*overlay, path); }));
    EXPECT_EQ(control->opens(), 1);
}

TEST_F(Hosts, ARewriteFencesThePathOnBothHostsUntilApplied) {
    const fs::path path = graphic("rewrite");
    ASSERT_TRUE(overlay->page(path));
    ASSERT_TRUE(renderer->page(path));
    const auto before = *html_composition::document_stamp(path);
    const html_composition::DocumentStamp after{before.len + 1, before.modified};
    graphic_edit::LiveRewrite rewrite{{{{"e1", std::nullopt, "new text"}}}, before, after};
    overlay_control->set(&Control::edit_gate, false);
    ASSERT_TRUE(overlay->rewrite_in_place(path.string(), rewrite));
    ASSERT_TRUE(overlay_control->wait_for([&] { return overlay_control->evaluating == 1; }));
    EXPECT_FALSE(overlay->rewrite_in_place(path.string(), rewrite));
    EXPECT_FALSE(html_page_open::fence(renderer->opens, path));
    overlay_control->set(&Control::edit_gate, true);
    ASSERT_TRUE(eventually([&] {
        if (!html_page_open::fence(renderer->opens, path)) return false;
        html_page_open::OpeningPage(renderer->opens, path).release();
        return true;
    }));
    EXPECT_NE(overlay->cached(path, after), nullptr);
    EXPECT_NE(renderer->cached(path, after), nullptr);
}

}  // namespace
}  // namespace tavik::html_engine_host
