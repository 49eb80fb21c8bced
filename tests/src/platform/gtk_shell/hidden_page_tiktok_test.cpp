// The TikTok source on a real hidden page in WebKitGTK, on a virtual X
// display: a stand-in search page on a loopback server whose own scripts
// fetch a stand-in search API, our document-start script watching them, the
// report caught by the navigation filter. Two search replies a second apart
// give one report with the videos of both; a page that never searches ends
// after both waits (on a clock that only counts); the page finds no invoke
// bridge, no message handler and not the application's scheme. Without a
// display it skips.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "agent/tools/web_search_tiktok.hpp"
#include "platform/gtk/hidden_page.hpp"
#include "platform/hidden_page.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"

namespace tavik::commands::agent_tools::web::tiktok {
namespace {

bool g_display = false;

// Work posted to this thread's GLib loop, as the shell's run_on_main does.
void post_to_main(std::function<void()> work) {
    auto* held = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `task` on the run time while this (the main) thread serves the loop.
template <typename T>
T serve_until_done(runtime::Task<T> task) {
    auto done = asio::co_spawn(runtime::async_pool(), std::move(task), asio::use_future);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done.get();
}

// Counts the page's sentinel navigations on their way to the search's own
// filter, and the pages closed.
class CountingPages final : public platform::HiddenPages {
public:
    explicit CountingPages(std::shared_ptr<platform::HiddenPages> real) : real_(std::move(real)) {}
    void open(platform::HiddenPage page, Done done) override {
        auto filter = std::move(page.allow_navigation);
        page.allow_navigation = [this, filter](std::string_view url) {
            if (url.find(kSentinelHost) != std::string_view::npos) {
                ++reports;
                note_windows();
            }
            return filter(url);
        };
        real_->open(std::move(page), std::move(done));
    }
    void navigate(std::string label, std::string url, Done done) override {
        real_->navigate(std::move(label), std::move(url), std::move(done));
    }
    void close(std::string label) override {
        ++closes;
        real_->close(std::move(label));
    }
    std::atomic<int> reports{0};
    std::atomic<int> closes{0};
    // At the report: the page's window exists, and no window is shown.
    std::atomic<bool> page_window_hidden{false};

private:
    // Runs on the main thread (the navigation filter's).
    void note_windows() {
        bool page_window = false;
        bool any_shown = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
            if (title != nullptr && std::string_view(title) == kPageLabel) page_window = true;
            if (gtk_widget_get_visible(GTK_WIDGET(item->data))) any_shown = true;
        }
        g_list_free(windows);
        page_window_hidden = page_window && !any_shown;
    }

    std::shared_ptr<platform::HiddenPages> real_;
};

test::HttpReply json_reply(std::string body) {
    return test::HttpReply{.body = std::move(body), .content_type = "application/json"};
}

test::HttpReply html_reply(std::string body) {
    return test::HttpReply{.body = std::move(body), .content_type = "text/html; charset=utf-8"};
}

struct HiddenTiktokPageTest : ::testing::Test {
    void SetUp() override {
        if (!g_display) GTEST_SKIP() << "no display";
        pages = std::make_shared<CountingPages>(platform::gtk::make_hidden_pages(&post_to_main));
    }
    Services services(Clock clock = Clock::steady()) {
        Services s;
        s.pages = pages;
        s.settings.search_page = server.url("/search/video");
        s.settings.video_site = "https://tt.test";
        s.clock = std::move(clock);
        return s;
    }
    test::LoopbackHttpServer server;
    std::shared_ptr<CountingPages> pages;
};

TEST_F(HiddenTiktokPageTest, TwoSearchRepliesASecondApartGiveOneReport) {
    // The page's own code: a fetch of the search API, a second page of hits
    // over XMLHttpRequest a second later (repeating the first video with
    // more plays), and a reply of another API that is not watched.
    server.get("/search/video", html_reply(R"(<!doctype html><html><body><script>
fetch('/api/search/item/full/?count=2').then((r) => r.json());
fetch('/api/recommend/item_list/').then((r) => r.json());
setTimeout(() => {
  const x = new XMLHttpRequest();
  x.open('GET', '/api/search/general/full/?offset=2');
  x.send();
}, 1000);
</script></body></html>)"));
    server.get("/api/search/item/full/", json_reply(R"({"item_list":[
      {"id":"7101","desc":"first caption","createTime":1767225600,"author":{"uniqueId":"ann"},"stats":{"playCount":10}},
      {"id":"7102","desc":"no stats","author":{"uniqueId":"bo"}}]})"));
    server.get("/api/recommend/item_list/", json_reply(R"({"item_list":[
      {"id":"7999","desc":"not a search reply","author":{"uniqueId":"zed"},"stats":{"playCount":99999}}]})"));
    server.get("/api/search/general/full/", json_reply(R"({"data":[
      {"type":1,"item":{"id":"7103","desc":"second caption","createTime":"1767312000","author":{"uniqueId":"cy"},"stats":{"playCount":"30"}}},
      {"type":1,"item":{"id":"7101","desc":"first caption","createTime":1767225600,"author":{"uniqueId":"ann"},"stats":{"playCount":50}}}]})"));

    auto found = serve_until_done(search("cats & dogs", std::nullopt, 10, services()));
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->results.size(), 2u);
    EXPECT_EQ(found->results[0].url, "https://tt.test/@ann/video/7101");  // the later reply's 50 plays
    EXPECT_EQ(found->results[0].snippet, "50 views, uploaded 2026-01-01");
    EXPECT_EQ(found->results[1].url, "https://tt.test/@cy/video/7103");
    EXPECT_EQ(found->results[1].snippet, "30 views, uploaded 2026-01-02");
    EXPECT_EQ(pages->reports.load(), 1);
    EXPECT_EQ(pages->closes.load(), 1);
    EXPECT_EQ(server.hits("/search/video"), 1u);  // a report in the first wait: no reload
    EXPECT_EQ(server.hits("/api/search/general/full/"), 1u);
}

TEST_F(HiddenTiktokPageTest, ASilentPageEndsAfterBothWaits) {
    server.get("/search/video", html_reply("<!doctype html><html><body><p>Verify to continue</p></body></html>"));
    // Counted time: each poll lets 100 ms pass, while the real pause is a
    // fifth of that, so the page has time to load and load again.
    auto counted_ms = std::make_shared<std::atomic<long long>>(0);
    Clock clock{
        .now = [counted_ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(counted_ms->load())); },
        .sleep =
            [counted_ms](std::chrono::milliseconds d) {
                *counted_ms += d.count();
                return runtime::sleep_for(d / 5);
            },
    };
    auto found = serve_until_done(search("cats", std::nullopt, 10, services(std::move(clock))));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), kNoVideosMessage);
    EXPECT_EQ(counted_ms->load(), 30'000);
    EXPECT_EQ(pages->reports.load(), 0);
    EXPECT_EQ(pages->closes.load(), 1);
    EXPECT_EQ(server.hits("/search/video"), 2u);  // the first load and the one reload
}

TEST_F(HiddenTiktokPageTest, ThePageCannotReachTheApplication) {
    // The page looks for every way into the application and reports what it
    // found as a video caption, through the one way out it has.
    server.get("/search/video", html_reply(R"(<!doctype html><html><body><script>
const seen = [];
seen.push('ipc=' + typeof window.__TAVIK_IPC__);
const handlers = window.webkit && window.webkit.messageHandlers;
seen.push('handler=' + (handlers ? typeof handlers.tavik : 'none'));
try { handlers.tavik.postMessage('{"cmd":"app_quit"}'); seen.push('post=sent'); } catch (e) { seen.push('post=failed'); }
fetch('tavik://localhost/index.html').then(() => 'scheme=served', () => 'scheme=refused').then((s) => {
  seen.push(s);
  seen.push('visible=' + document.visibilityState);
  return fetch('/api/search/probe/?s=' + encodeURIComponent(seen.join(' ')));
});
</script></body></html>)"));
    std::string probe;
    std::mutex lock;
    server.route("GET", "/api/search/probe/", [&](const test::HttpRequest& request) {
        {
            std::lock_guard held(lock);
            probe = request.query_param("s").value_or("");
        }
        return json_reply(R"({"item_list":[{"id":"1","desc":"probe","author":{"uniqueId":"p"},"stats":{"playCount":1}}]})");
    });
    auto found = serve_until_done(search("cats", std::nullopt, 10, services()));
    ASSERT_TRUE(found) << found.error();
    std::lock_guard held(lock);
    EXPECT_NE(probe.find("ipc=undefined"), std::string::npos) << probe;
    EXPECT_NE(probe.find("handler=none"), std::string::npos) << probe;
    EXPECT_NE(probe.find("post=failed"), std::string::npos) << probe;
    EXPECT_NE(probe.find("scheme=refused"), std::string::npos) << probe;
    EXPECT_TRUE(pages->page_window_hidden.load());
}

TEST_F(HiddenTiktokPageTest, TheSitesCookiesLastFromOneSearchToTheNext) {
    // The page remembers a visitor in a cookie and says on each search
    // whether it already knew one; the second search finds the first one's.
    server.get("/search/video", html_reply(R"(<!doctype html><html><body><script>
const known = document.cookie.includes('visitor=1') ? 'known' : 'new';
document.cookie = 'visitor=1; max-age=3600; path=/';
fetch('/api/search/probe/?s=' + known);
</script></body></html>)"));
    std::vector<std::string> seen;
    std::mutex lock;
    server.route("GET", "/api/search/probe/", [&](const test::HttpRequest& request) {
        {
            std::lock_guard held(lock);
            seen.push_back(request.query_param("s").value_or(""));
        }
        return json_reply(R"({"item_list":[{"id":"1","desc":"probe","author":{"uniqueId":"p"},"stats":{"playCount":1}}]})");
    });
    auto first = serve_until_done(search("cats", std::nullopt, 10, services()));
    ASSERT_TRUE(first) << first.error();
    auto second = serve_until_done(search("dogs", std::nullopt, 10, services()));
    ASSERT_TRUE(second) << second.error();
    {
        std::lock_guard held(lock);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], "new");
        EXPECT_EQ(seen[1], "known");
    }
    // The site's data sit in a folder of their own that only the user reads.
    const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "tavik" / "web-search-tiktok";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web::tiktok

// Caches kept for the life of the process and never freed: fontconfig's
// (whoever asked first, GTK here), JavaScriptCore's, which WebKit sets up
// once per process, and the session bus connection libdbus shares for the
// process's life (a web context with a data folder of its own asks for it). Read only by sanitizer builds.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("DISPLAY") != nullptr) {
        // WebKit's folders stay out of the user's.
        std::string home = (std::filesystem::temp_directory_path() / "tavik-hidden-page-XXXXXX").string();
        if (::mkdtemp(home.data()) != nullptr) {
            ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        }
        tavik::commands::agent_tools::web::tiktok::g_display = gtk_init_check(nullptr, nullptr);
    }
    return RUN_ALL_TESTS();
}
