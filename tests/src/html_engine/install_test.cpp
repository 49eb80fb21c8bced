// Starting the HTML engine with the application: without the browser it
// stays off and says why; with it the hooks answer, the flag is set, and
// shutdown takes everything down again. Old launch folders are cleared.

#include "app/html_engine_host.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/html_composition_commands.hpp"
#include "graphics/graphic_edit_written_hook.hpp"
#include "html_composition/engine.hpp"
#include "html_composition/frames.hpp"
#include "html_engine/caption_page.hpp"
#include "html_engine/compositions.hpp"
#include "html_engine/host_hooks.hpp"
#include "html_engine/titles.hpp"
#include "ipc/dispatch.hpp"
#include "preview/metal_preview_state.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "edit/edit_command.hpp"
#include "state/editor/dispatch.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "support/wait_until.hpp"
#include "tavik-html-engine/engine.hpp"
#include "utils/log.hpp"

namespace tavik::html_engine_host {
namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;

std::string available(platform::AppHandle& app) {
    ipc::CommandDispatcher dispatcher;
    EXPECT_TRUE(html_composition::register_commands(dispatcher));
    ipc::testing::Recorder r;
    EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("html_engine_available", nlohmann::json::object(), "main",
                                                          &app, r)));
    return ipc::testing::show(r.wait());
}

template <class F>
void off_main(F work) {
    std::thread worker(work);
    worker.join();
}

TEST(EngineInstall, WithoutTheBrowserTheEngineStaysOffAndSaysWhy) {
    test::ScratchDir dir("install-missing");
    test::FakeShell& shell = test::FakeShell::make();
    log::Capture capture;
    install(shell, {.browser = dir.path() / "no-chromium", .data_base = [&] { return Result<fs::path>(dir.path()); }});
    const auto warnings = capture.with_message("html engine: paths unavailable");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("error"), "Chromium not installed at " + (dir.path() / "no-chromium").string());
    EXPECT_FALSE(html_engine::is_initialized());
    EXPECT_EQ(available(shell), "json:false");
    EXPECT_EQ(frames::print_pdf("/a.html", "/", "/a.pdf").error(), frames::FrameRenderError::not_running());
    EXPECT_FALSE(fs::exists(dir.path() / "html-engine"));
    shutdown(shell);  // nothing to take down
}

TEST(EngineInstall, LeftoversOfDeadLaunchesGoAndLiveLaunchesStay) {
    test::ScratchDir dir("install-leftovers");
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside / "keep");
    const fs::path data = dir.path() / "html-engine";
    const std::vector<std::pair<std::string, bool>> folders{
        {"launch-" + std::to_string(::getpid()), true},   // this launch
        {"launch-" + std::to_string(::getppid()), true},  // another running one
        {"launch-" + std::to_string(dead), false},
        {"launch-x1", false},
        {"crashpad", false},
    };
    for (const auto& [name, kept] : folders) fs::create_directories(data / name / "Default");
    std::ofstream(data / "note.txt") << "a file, not a launch";
    fs::create_directory_symlink(outside, data / "launch-1000000");
    remove_leftovers(data);
    for (const auto& [name, kept] : folders) EXPECT_EQ(fs::exists(data / name), kept) << name;
    EXPECT_TRUE(fs::exists(data / "note.txt"));
    // A link is never followed into what it points at.
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST(EngineInstall, ARunningEngineServesItsHooksUntilShutdown) {
    test::ScratchDir dir("install-running");
    test::FakeShell& shell = test::FakeShell::make();
    // With a preview, the overlay host becomes its overlay's source.
    shell.managed().manage(std::make_shared<preview::MetalPreviewState>());
    const fs::path data = dir.path() / "html-engine";
    fs::create_directories(data / "launch-999999999");
    log::Capture capture;
    install(shell, {.data_base = [&] { return Result<fs::path>(dir.path()); }});
    ASSERT_TRUE(html_engine::is_initialized());
    EXPECT_EQ(capture.with_message("html engine: ready").size(), 1u);
    EXPECT_EQ(available(shell), "json:true");
    EXPECT_FALSE(fs::exists(data / "launch-999999999"));
    EXPECT_TRUE(fs::is_directory(data / ("launch-" + std::to_string(::getpid()))));

    const fs::path document = dir.path() / "doc" / "print.html";
    fs::create_directories(document.parent_path());
    std::ofstream(document) << "<!doctype html><html><body><h1>Printed</h1></body></html>";
    off_main([&] {
        const fs::path pdf = dir.path() / "out.pdf";
        auto printed = frames::print_pdf(document, document.parent_path(), pdf);
        ASSERT_TRUE(printed) << printed.error().message();
        const auto info = test::shell_output("pdfinfo " + test::shell_quote(pdf.string()));
        ASSERT_TRUE(info);
        EXPECT_NE(info->find("(A4)"), std::string::npos) << *info;
        // A document that cannot be opened is an error, and no file.
        auto missing = frames::print_pdf(dir.path() / "none.html", dir.path(), dir.path() / "none.pdf");
        EXPECT_FALSE(missing);
        EXPECT_FALSE(fs::exists(dir.path() / "none.pdf"));
    });
    // Graphic frames come from the renderer host, at the composition's size
    // or fitted to another.
    const fs::path graphic = dir.path() / "g" / "graphic.html";
    fs::create_directories(graphic.parent_path());
    std::ofstream(graphic) << R"(<!doctype html><html><body style="margin:0"><div data-composition-id="g" )"
                              R"(data-width="256" data-height="144" data-duration="2" data-fps="30" )"
                              R"(style="width:256px;height:144px;background:#f00"></div></body></html>)";
    off_main([&] {
        auto own = frames::render_placed_result(graphic, std::nullopt, 0.5);
        ASSERT_TRUE(own) << own.error().message();
        EXPECT_EQ(own->width, 256u);
        EXPECT_EQ(own->height, 144u);
        EXPECT_EQ(own->pixels[2], 255);  // red, opaque
        EXPECT_EQ(own->pixels[3], 255);
        auto fitted = frames::render_fitted_result(graphic, std::nullopt, 0.5, 384, 216);
        ASSERT_TRUE(fitted) << fitted.error().message();
        EXPECT_EQ(fitted->width, 384u);
        EXPECT_EQ(fitted->height, 216u);
        auto text = frames::inspect(graphic, 0.5, frames::Inspection::ReadableText);
        EXPECT_TRUE(text) << text.error().message();
        EXPECT_EQ(frames::evaluate(graphic, "1 + 1"), "2");
        // The layout audit answers as a JSON text (its rules are the page
        // runtime's own, tested there).
        const auto audited = frames::audit(graphic, 0.5);
        ASSERT_TRUE(audited);
        EXPECT_FALSE(nlohmann::json::parse(*audited, nullptr, false).is_discarded()) << *audited;
        // Editor pages at three sizes: the last two stay open, and asking
        // again for one of them reuses it.
        auto host = HtmlCompositions::make(nullptr, std::chrono::seconds(2));
        std::vector<PagePtr> opened;
        for (const auto& [w, h] : {std::pair{256u, 144u}, {384u, 216u}, {512u, 288u}}) {
            auto page = editor_page(*host, graphic, w, h);
            ASSERT_TRUE(page) << page.error().message();
            opened.push_back(*page);
        }
        ASSERT_EQ(host->editors.size(), 2u);
        EXPECT_EQ(host->editors[0].page, opened[1]);
        EXPECT_EQ(host->editors[1].page, opened[2]);
        EXPECT_EQ(*editor_page(*host, graphic, 384, 216), opened[1]);
        EXPECT_EQ(frames::render_placed_result(dir.path() / "missing.html", std::nullopt, 0).error().is<
                      frames::frame_render_error::EngineNotRunning>(), false);
    });
    EXPECT_TRUE(html_engine::captions::installed());
    EXPECT_TRUE(html_engine::titles::installed());

    graphic_edit::after_graphic_rewrite("/g/title.html");
    const auto events = shell.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (test::EmittedEvent{"*", "graphic-document:written", {{"path", "/g/title.html"}}}));

    shutdown(shell);
    EXPECT_FALSE(html_engine::is_initialized());
    EXPECT_EQ(available(shell), "json:false");
    EXPECT_FALSE(html_engine::captions::installed());
    EXPECT_FALSE(html_engine::titles::installed());
    EXPECT_EQ(frames::print_pdf(document, document.parent_path(), dir.path() / "again.pdf").error(),
              frames::FrameRenderError::not_running());
    const std::size_t before = shell.events().size();
    graphic_edit::after_graphic_rewrite("/g/title.html");
    EXPECT_EQ(shell.events().size(), before);
}

// The engine's events the page was sent, in order.
std::vector<test::EmittedEvent> engine_events(test::FakeShell& shell) {
    std::vector<test::EmittedEvent> out;
    for (const auto& e : shell.events()) {
        if (e.event.starts_with("html-engine:")) out.push_back(e);
    }
    return out;
}

// Kills the browser itself: the launched program may be a wrapper script
// that runs Chromium as its child, and killing the script leaves Chromium
// running. The first process down from the launched one that runs a
// Chromium binary is the browser.
void kill_browser() {
    pid_t pid = html_engine::browser_pid();
    ASSERT_GT(pid, 0);
    for (int depth = 0; depth < 4; ++depth) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
        if (!ec && exe.filename().string().find("chrom") != std::string::npos) {
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            return;
        }
        std::ifstream children(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(pid) / "children");
        pid_t child = 0;
        ASSERT_TRUE(children >> child) << "no Chromium below process " << html_engine::browser_pid();
        pid = child;
    }
    FAIL() << "no Chromium below process " << html_engine::browser_pid();
}

// A browser that dies is started again after a wait, and the page hears of
// both; one that dies again soon after waits for the next, longer step, and
// after the last step the engine stays off and the page is told so.
TEST(EngineInstall, ABrowserThatDiesIsStartedAgainWithinTheBackOff) {
    using namespace std::chrono_literals;
    using test::EmittedEvent;
    test::ScratchDir dir("install-restart");
    test::FakeShell& shell = test::FakeShell::make();
    install(shell, {.data_base = [&] { return Result<fs::path>(dir.path()); }, .restart_delays = {100ms, 300ms}});
    struct Stop {
        test::FakeShell& shell;
        ~Stop() { shutdown(shell); }
    } stop{shell};
    ASSERT_TRUE(html_engine::is_initialized());
    const fs::path graphic = dir.path() / "g" / "graphic.html";
    fs::create_directories(graphic.parent_path());
    std::ofstream(graphic) << R"(<!doctype html><html><body style="margin:0"><div data-composition-id="g" )"
                              R"(data-width="256" data-height="144" data-duration="2" data-fps="30" )"
                              R"(style="width:256px;height:144px;background:#f00"></div></body></html>)";
    const auto draws_red = [&] {
        bool red = false;
        off_main([&] {
            auto frame = frames::render_placed_result(graphic, std::nullopt, 0.5);
            red = frame && frame->pixels.size() >= 4 && frame->pixels[2] == 255;
        });
        return red;
    };
    ASSERT_TRUE(draws_red());

    const EmittedEvent lost{"*", "html-engine:lost", {{"restarting", true}}};
    const int first = html_engine::browser_pid();
    ASSERT_NO_FATAL_FAILURE(kill_browser());
    ASSERT_TRUE(test::wait_until_true([&] { return engine_events(shell).size() >= 2; }));
    EXPECT_EQ(engine_events(shell),
              (std::vector<EmittedEvent>{lost, {"*", "html-engine:restarted", {{"attempt", 1}}}}));
    EXPECT_EQ(available(shell), "json:true");
    EXPECT_NE(html_engine::browser_pid(), first);
    EXPECT_TRUE(draws_red()) << "graphics draw again after the restart";

    // Lost again at once: the second, longer step.
    ASSERT_NO_FATAL_FAILURE(kill_browser());
    ASSERT_TRUE(test::wait_until_true([&] { return engine_events(shell).size() >= 4; }));
    EXPECT_EQ(engine_events(shell)[3], (EmittedEvent{"*", "html-engine:restarted", {{"attempt", 2}}}));
    ASSERT_TRUE(draws_red());

    // And again: no step is left.
    ASSERT_NO_FATAL_FAILURE(kill_browser());
    ASSERT_TRUE(test::wait_until_true([&] { return engine_events(shell).size() >= 5; }));
    EXPECT_EQ(engine_events(shell)[4], (EmittedEvent{"*", "html-engine:lost", {{"restarting", false}}}));
    EXPECT_EQ(available(shell), "json:false");
    EXPECT_EQ(frames::render_placed_result(graphic, std::nullopt, 0.5).error(),
              frames::FrameRenderError::not_running());
}

// A pin made after start-up carries the geometry its two layers had: the
// title layout measures them (here through the engine's title pages).
TEST(EngineInstall, TitlePinsMadeAfterStartUpCarryTheirLayersGeometry) {
    test::ScratchDir dir("install-title-pins");
    test::FakeShell& shell = test::FakeShell::make();
    install(shell, {.data_base = [&] { return Result<fs::path>(dir.path()); }});
    struct Stop {
        test::FakeShell& shell;
        ~Stop() { shutdown(shell); }
    } stop{shell};
    ASSERT_TRUE(html_engine::is_initialized());

    test::editor::SequenceBuilder b(25);
    const auto v = b.track(types::TrackType::Video);
    const auto title = b.text(v, test::editor::sec(0), test::editor::sec(2));
    const auto child = b.next_id();
    const auto parent = b.next_id();
    types::Sequence sequence = b.build();
    sequence.width = 1920;
    sequence.height = 1080;
    auto& clip = *sequence.tracks[0].clips[0].get_if<types::clip::TextClip>();
    types::clip::TextLayer label;
    label.id = child;
    label.name = "Label";
    label.content = "A longer label";
    label.font_family = "Sans";
    label.font_size = 48;
    label.font_color = "#FFFFFF";
    label.position = types::Static<types::Position>{
        {types::DimensionValue::percent(30), types::DimensionValue::percent(40)}};
    label.opacity = types::Static<double>{1.0};
    label.scale = types::Static<types::Scale>{
        {types::DimensionValue::percent(100), types::DimensionValue::percent(100)}};
    label.rotation = types::Static<double>{0.0};
    types::clip::ShapeLayer plate;
    plate.id = parent;
    plate.name = "Plate";
    plate.position = types::Static<types::Position>{
        {types::DimensionValue::percent(50), types::DimensionValue::percent(80)}};
    plate.width = 300;
    plate.height = 60;
    plate.opacity = types::Static<double>{1.0};
    plate.rotation = types::Static<double>{15.0};
    clip.layers = {label, plate};

    // Title pages block on the engine: never from the main thread.
    off_main([&] {
        auto applied = state::editor::SequenceEditor::apply(
            sequence, commands::edit::SetResponsivePin{title, child, parent, true, false, true, false, std::nullopt});
        ASSERT_TRUE(applied);
    });
    const auto& pinned = *sequence.tracks[0].clips[0].get_if<types::clip::TextClip>();
    ASSERT_EQ(pinned.responsive_pins.size(), 1u);
    const auto& reference = pinned.responsive_pins[0].reference;
    ASSERT_TRUE(reference) << "a pin made after start-up has its reference";
    EXPECT_GT(reference->child_width, 100);  // the label's drawn text
    EXPECT_GT(reference->child_height, 20);
    EXPECT_GE(reference->parent_width, 300);
    EXPECT_GE(reference->parent_height, 60);
    EXPECT_NEAR(reference->parent_center_x, 960, 2);
    EXPECT_NEAR(reference->parent_center_y, 864, 2);
    EXPECT_DOUBLE_EQ(reference->parent_rotation_degrees, 15.0);
}

}  // namespace
}  // namespace tavik::html_engine_host
