// The shell's clipboard reader against a real X clipboard: xclip owns the
// clipboard and offers a URI list (or only text), the reader asks for it as
// the shell does on its main thread. Needs a display (CTest runs this
// program under xvfb-run) and xclip; skipped without either.

#include "platform/gtk/clipboard.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

extern char** environ;

namespace tavik::platform::gtk {
namespace {

bool has_xclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

// xclip in the foreground as the clipboard's owner, serving `text` as
// `target` until it is stopped.
class ClipboardOwner {
public:
    ClipboardOwner(const std::string& text, const std::string& target) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        std::vector<std::string> args = {"xclip", "-quiet", "-selection", "clipboard", "-t", target};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "xclip", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[0]);
        if (::write(pipe_fds[1], text.data(), text.size()) < 0) pid_ = -1;
        ::close(pipe_fds[1]);
    }
    ~ClipboardOwner() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Asks the reader and runs the main loop until it answers (or 5 s pass).
std::optional<std::vector<std::string>> read_uris() {
    std::optional<std::vector<std::string>> answer;
    request_clipboard_uris([&](std::vector<std::string> uris) { answer = std::move(uris); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!answer && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return answer;
}

// Until xclip has taken the clipboard, the reader sees the old owner (or
// none): ask until the expected answer comes, within a few seconds.
std::optional<std::vector<std::string>> read_until(const std::vector<std::string>& wanted) {
    std::optional<std::vector<std::string>> got;
    for (int attempt = 0; attempt < 50; ++attempt) {
        got = read_uris();
        if (got == wanted) break;
        g_usleep(100000);
    }
    return got;
}

class GtkClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY unset): run under xvfb-run";
        if (!has_xclip()) GTEST_SKIP() << "xclip is not installed (scripts/setup installs it)";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open the display";
    }
};

TEST_F(GtkClipboard, ReadsTheOfferedUriListInOrder) {
    const std::vector<std::string> uris = {"file:///tmp/one.mov", "file:///tmp/two%20words.wav",
                                           "file://localhost/tmp/three.png"};
    std::string list;
    for (const auto& uri : uris) list += uri + "\r\n";
    ClipboardOwner owner(list, "text/uri-list");
    ASSERT_TRUE(owner.started());
    EXPECT_EQ(read_until(uris), uris);
}

TEST_F(GtkClipboard, PlainTextIsNoUriList) {
    ClipboardOwner owner("file:///tmp/not-offered-as-a-list.mov", "UTF8_STRING");
    ASSERT_TRUE(owner.started());
    // Wait until the text owner is in place, then expect no URIs.
    for (int attempt = 0; attempt < 50; ++attempt) {
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        const bool ready = text != nullptr && std::string(text) == "file:///tmp/not-offered-as-a-list.mov";
        g_free(text);
        if (ready) break;
        g_usleep(100000);
    }
    EXPECT_EQ(read_uris(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavik::platform::gtk

// The toolkit keeps its per-process caches (types, fonts, the display) for
// the life of the process; in sanitizer builds they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libX11.so\nleak:libpango\nleak:libcairo.so\n";
}
