// What a page may reach: every request of every target passes the filter,
// pop-ups never open, and nothing reaches the network.
#include "tavik-html-engine/request_filter.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_environment.hpp"
#include "tavik-html-engine/composition.hpp"

namespace tavik::html_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::off_main;
using testing::url_of;

// A TCP listener on 127.0.0.1 that counts the connections it accepts.
class CountingListener {
public:
    CountingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) continue;
                ++hits_;
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!::write(client, reply, sizeof reply - 1);
                ::close(client);
            }
        });
    }
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int hits() const { return hits_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> hits_{0};
    std::thread thread_;
};

// One opaque 1 × 1 PNG pixel.
const unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                              0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90,
                              0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8,
                              0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00,
                              0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void write_png(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

// Accepts file: URLs under `folder`; records every URL it is asked about.
struct RecordingFilter {
    explicit RecordingFilter(const fs::path& folder) : prefix("file://" + fs::canonical(folder).string() + "/") {}
    RequestFilter filter() {
        return std::make_shared<const std::function<bool(const std::string&)>>([this](const std::string& url) {
            std::lock_guard lock(mutex);
            asked.push_back(url);
            return url.starts_with(prefix) || url == "about:blank";
        });
    }
    bool was_asked(const std::string& part) {
        std::lock_guard lock(mutex);
        return std::ranges::any_of(asked, [&](const std::string& url) { return url.find(part) != std::string::npos; });
    }
    std::string prefix;
    std::mutex mutex;
    std::vector<std::string> asked;
};

TEST(RequestFilter, APageReachesOnlyWhatTheFilterAllows) {
    CountingListener listener;
    const fs::path root = testing::scratch() / "filtered";
    write_png(root / "graphic" / "inside.png");
    write_png(root / "elsewhere" / "outside.png");
    const fs::path page = root / "graphic" / "index.html";
    std::ofstream(page) << R"js(<!doctype html><body style="margin:0">
<img id="inside" src="inside.png" style="position:absolute;left:0;top:0;width:20px;height:20px">
<img id="outside" alt="" src="file://)js" << fs::canonical(root / "elsewhere" / "outside.png").string()
                        << R"js(" style="position:absolute;left:40px;top:0;width:20px;height:20px">
<div style="position:absolute;top:200px"><img id="host" src="file:///etc/hostname">
<img id="net" src=")js" << listener.url("/img.png") << R"js(">
<iframe src=")js" << listener.url("/frame") << R"js("></iframe></div>
<script>
window.popup = window.open(')js" << listener.url("/popup") << R"js(');
window.fetched = fetch(')js" << listener.url("/fetch") << R"js(').then(() => 'loaded', () => 'refused');
const worker = new Worker(URL.createObjectURL(new Blob([
  "fetch(')js" << listener.url("/worker") << R"js(').then(() => postMessage('loaded'), () => postMessage('refused'))"])));
window.fromWorker = new Promise(resolve => { worker.onmessage = (e) => resolve(e.data); });
</script></body>)js";
    RecordingFilter recorder(root / "graphic");
    off_main([&] {
        auto composition = Composition::open_with(url_of(page), 200, 40, recorder.filter());
        ASSERT_TRUE(composition) << composition.error().to_string();
        EXPECT_EQ(composition->evaluate("window.fetched", 5s), R"("refused")");
        EXPECT_EQ(composition->evaluate("window.fromWorker", 5s), R"("refused")");
        EXPECT_EQ(composition->evaluate("window.popup === null", 5s), "true");
        EXPECT_EQ(composition->evaluate("['inside', 'outside', 'host', 'net'].map(id => "
                                        "document.getElementById(id).naturalWidth)",
                                        5s),
                  "[1,0,0,0]");
        auto frame = composition->frame_at(0.0, 5s);
        ASSERT_TRUE(frame) << frame.error().to_string();
        const auto bgra = [&](std::uint32_t x, std::uint32_t y) {
            const std::size_t at = (std::size_t(y) * frame->width + x) * 4;
            return std::vector<std::uint8_t>(frame->pixels.begin() + long(at), frame->pixels.begin() + long(at) + 4);
        };
        const std::vector<std::uint8_t> red = {0, 0, 255, 255};
        EXPECT_EQ(bgra(10, 10), red);  // the picture of its own folder
        EXPECT_NE(bgra(50, 10), red);  // the same picture from outside it is not drawn
    });
    EXPECT_EQ(listener.hits(), 0);
    // The refusals were the filter's: it saw each of them.
    for (const std::string part : {"/img.png", "/fetch", "/frame", "/worker", "/etc/hostname", "elsewhere/outside.png"}) {
        EXPECT_TRUE(recorder.was_asked(part)) << part;
    }
}

TEST(RequestFilter, AFilterThatRefusesThePageOpensNothing) {
    const fs::path page = testing::write_page("refused.html", "<!doctype html>");
    off_main([&] {
        auto refuse_all = std::make_shared<const std::function<bool(const std::string&)>>(
            [](const std::string&) { return false; });
        auto composition = Composition::open_with(url_of(page), 64, 64, refuse_all);
        ASSERT_FALSE(composition);
        EXPECT_EQ(composition.error().kind(), EngineError::Kind::PageFailed);
        EXPECT_NE(composition.error().to_string().find("ERR_BLOCKED_BY_CLIENT"), std::string::npos)
            << composition.error().to_string();
    });
}

TEST(RequestFilter, WithoutAFilterPagesStillNeverReachTheNetwork) {
    CountingListener listener;
    const fs::path page = testing::write_page("unfiltered.html", "<!doctype html><script>window.fetched = fetch('" +
                                                                  listener.url("/fetch") +
                                                                  "').then(() => 'loaded', () => 'refused');</script>");
    off_main([&] {
        auto composition = Composition::open(url_of(page), 64, 64);
        ASSERT_TRUE(composition) << composition.error().to_string();
        EXPECT_EQ(composition->evaluate("window.fetched", 5s), R"("refused")");
        EXPECT_EQ(composition->evaluate("window.open('about:blank') === null", 5s), "true");
    });
    EXPECT_EQ(listener.hits(), 0);
}

}  // namespace
}  // namespace tavik::html_engine
