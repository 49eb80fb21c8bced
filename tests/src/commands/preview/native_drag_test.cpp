// The monitor tear-off command through the dispatcher, over a drag host
// that records what the toolkit would be asked and ends drags on demand.

#include "commands/preview/native_drag.hpp"

#include <future>

#include <gtest/gtest.h>

#include "ipc/answer.hpp"
#include "ipc/dispatch.hpp"
#include "preview/native_drag.hpp"
#include "support/fake_shell.hpp"

namespace tavik::commands::preview::native_drag {
namespace {

using tavik::preview::CursorScreen;
using tavik::preview::DragError;
using tavik::preview::MonitorDragHost;

class FakeDragHost final : public MonitorDragHost {
public:
    bool on_main_thread() const override { return main_thread; }
    std::expected<CursorScreen, DragError> pointer_on_screen(std::string_view label) override {
        if (label != "main") return std::unexpected(DragError::no_native_view());
        return pointer;
    }
    std::expected<void, DragError> begin_drag(std::string_view, std::span<const std::uint8_t> ghost,
                                              std::function<void(CursorScreen)> on_end) override {
        if (refuse) return std::unexpected(DragError::session_refused("no pointer grab"));
        ghosts.emplace_back(ghost.begin(), ghost.end());
        ended = std::move(on_end);
        return {};
    }

    bool main_thread = true;
    bool refuse = false;
    CursorScreen pointer{300, 200};
    std::vector<std::vector<std::uint8_t>> ghosts;
    std::function<void(CursorScreen)> ended;
};

// An application whose event loop is gone: posted work is dropped unrun.
class LoopGoneApp final : public platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const nlohmann::json&) override { return false; }
    void emit_all(std::string_view, const nlohmann::json&) override {}
    void run_on_main(std::function<void()> work) override { work = nullptr; }
};

class NativeDragTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher));
        shell.managed().manage(std::shared_ptr<MonitorDragHost>(host));
    }

    // "null", or the failure's text prefixed with "error: ".
    std::string call(nlohmann::json args, std::string label = "main", platform::AppHandle* app = nullptr) {
        auto promise = std::make_shared<std::promise<ipc::Answer>>();
        auto answered = promise->get_future();
        EXPECT_TRUE(dispatcher.invoke(ipc::IpcCall{
            .command = "preview_drag_monitor_as_window", .body = std::move(args), .window_label = std::move(label),
            .app = app != nullptr ? app : &shell,
            .reply = ipc::Reply([promise](ipc::Answer a) { promise->set_value(std::move(a)); })}));
        ipc::Answer answer = answered.get();
        if (auto* json = std::get_if<ipc::AnswerJson>(&answer)) return json->text;
        const std::string text = std::get<ipc::AnswerError>(answer).text;
        const auto parsed = nlohmann::json::parse(text, nullptr, false);
        return "error: " + (parsed.is_string() ? parsed.get<std::string>() : text);
    }

    static nlohmann::json args(std::string monitor, std::string ghost) {
        return {{"monitor", std::move(monitor)}, {"ghostPngB64", std::move(ghost)}};
    }

    ipc::CommandDispatcher dispatcher;
    test::FakeShell& shell = test::FakeShell::make({"main", "project-manager"});
    std::shared_ptr<FakeDragHost> host = std::make_shared<FakeDragHost>();
};

TEST_F(NativeDragTest, ADragStartsFromTheMainWindowAndItsEndIsSentToTheMainWindow) {
    EXPECT_EQ(call(args("source", "data:image/png;base64,iVBORw==")), "null");
    ASSERT_EQ(host->ghosts.size(), 1u);
    EXPECT_EQ(host->ghosts[0], (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    ASSERT_TRUE(host->ended);
    // Ended 20 points away (cancelled) and a little more (dropped).
    host->ended({312, 216});
    EXPECT_EQ(call(args("program", "data:image/jpeg;base64,/9g=")), "null");
    EXPECT_EQ(host->ghosts[1], (std::vector<std::uint8_t>{0xFF, 0xD8}));
    host->ended({320.01, 200});
    EXPECT_EQ(call(args("program", "")), "null");
    host->ended({1500, 90.5});

    const auto events = shell.events();
    ASSERT_EQ(events.size(), 3u);
    const auto drop = [](const char* monitor, double x, double y, const char* result) {
        return test::EmittedEvent{"main", "preview://monitor-drop",
                                  {{"monitor", monitor}, {"cursorScreen", {{"x", x}, {"y", y}}}, {"result", result}}};
    };
    EXPECT_EQ(events[0], drop("source", 312, 216, "cancelled"));
    EXPECT_EQ(events[1], drop("program", 320.01, 200, "dropped"));
    EXPECT_EQ(events[2], drop("program", 1500, 90.5, "dropped"));
}

TEST_F(NativeDragTest, RefusalsAnswerTheirTextAndStartNothing) {
    struct Case {
        const char* name;
        std::function<void(FakeDragHost&)> arrange;
        nlohmann::json body;
        std::string label;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"another window", {}, args("program", ""), "project-manager",
         "error: native drag can only be initiated from the main webview, got 'project-manager'"},
        {"bad base64", {}, args("program", "data:image/png;base64,abc"), "main",
         "error: invalid base64 ghost: invalid length 3"},
        {"gif prefix is not stripped", {}, args("program", "data:image/gif;base64,AAAAAA"), "main",
         "error: invalid base64 ghost: invalid symbol 0x3A at offset 4"},
        {"off the main thread", [](FakeDragHost& h) { h.main_thread = false; }, args("source", ""), "main",
         "error: NSDraggingSession refused to start: main-thread dispatch did not land on the main thread"},
        {"toolkit refuses", [](FakeDragHost& h) { h.refuse = true; }, args("source", ""), "main",
         "error: NSDraggingSession refused to start: no pointer grab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *host = FakeDragHost{};
        if (c.arrange) c.arrange(*host);
        EXPECT_EQ(call(c.body, c.label), c.answer);
        EXPECT_TRUE(host->ghosts.empty());
    }
    EXPECT_TRUE(call(args("left", ""), "main").starts_with("error: ")) << "an unknown monitor is refused";
    EXPECT_NE(call(args("left", ""), "main").find("unknown variant"), std::string::npos);
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(NativeDragTest, WithoutADragHostOrAnEventLoopTheCommandFailsInsteadOfWaiting) {
    test::FakeShell& bare = test::FakeShell::make({"main"});
    EXPECT_EQ(call(args("program", ""), "main", &bare), "error: calling window has no NSView");
    LoopGoneApp gone;
    EXPECT_EQ(call(args("program", ""), "main", &gone),
              "error: NSDraggingSession refused to start: main thread dropped sender");
}

}  // namespace
}  // namespace tavik::commands::preview::native_drag
