// The GTK dialog service on a virtual display: a dialog asked for on another
// thread is shown on the main thread and its answer reaches the caller. The
// "user" is a timer on the main loop that finds the dialog and answers it.
// Skipped without a display (CTest runs this program under xvfb-run).

#include "platform/gtk/dialogs.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace tavik::platform::gtk {
namespace {

using Work = std::function<void()>;

void post(Work work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

// What the simulated user saw, and the answer it gives.
struct User {
    int response = GTK_RESPONSE_ACCEPT;
    std::string title;
    std::string text;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    bool answered = false;
};

gboolean answer_dialog(gpointer data) {
    auto* user = static_cast<User*>(data);
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            dialog = GTK_WIDGET(item->data);
        }
    }
    g_list_free(windows);
    if (dialog == nullptr) return G_SOURCE_CONTINUE;
    user->title = gtk_window_get_title(GTK_WINDOW(dialog));
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, "message-type", &user->type, nullptr);
    user->text = text != nullptr ? text : "";
    g_free(text);
    user->answered = true;
    gtk_dialog_response(GTK_DIALOG(dialog), user->response);
    return G_SOURCE_REMOVE;
}

class GtkDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY unset): run under xvfb-run";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open the display";
    }
};

const MessageDialog kQuestion{"Move Tavik?", "Tavik <b>can</b> move itself.", MessageKind::warning, "Move", "Not Now"};

TEST_F(GtkDialogs, AQuestionAskedOffTheMainThreadIsAnsweredThere) {
    auto service = make_dialog_service(&post, [] { return false; });
    for (const int response : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
        SCOPED_TRACE(response);
        User user;
        user.response = response;
        const guint timer = g_timeout_add(20, &answer_dialog, &user);
        auto answer = std::async(std::launch::async, [&] { return service->show_message(kQuestion); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
        }
        if (!user.answered) g_source_remove(timer);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(answer.get(), response == GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(user.answered);
        EXPECT_EQ(user.title, "Move Tavik?");
        EXPECT_EQ(user.text, "Tavik <b>can</b> move itself.");  // shown as text, not markup
        EXPECT_EQ(user.type, GTK_MESSAGE_WARNING);
    }
}

TEST_F(GtkDialogs, OnTheMainThreadTheDialogRunsInPlace) {
    auto service = make_dialog_service(&post, [] { return false; });
    User user;
    g_timeout_add(20, &answer_dialog, &user);
    EXPECT_TRUE(service->show_message({"Saved", "The project was saved.", MessageKind::info, "OK", std::nullopt}));
    EXPECT_EQ(user.type, GTK_MESSAGE_INFO);
}

TEST_F(GtkDialogs, ACallerIsReleasedWhenTheLoopHasEnded) {
    // Nothing runs on the main thread any more: the work is dropped.
    auto service = make_dialog_service([](Work) {}, [] { return true; });
    auto answer = std::async(std::launch::async, [&] { return service->show_message(kQuestion); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace tavik::platform::gtk
