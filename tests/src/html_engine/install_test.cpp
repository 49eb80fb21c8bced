// Starting the HTML engine with the application: without the browser it
// stays off and says why; with it the hooks answer, the flag is set, and
// shutdown takes everything down again. Old launch folders are cleared.

#include "html_engine_host.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "graphic_edit_written_hook.hpp"
#include "html_composition/engine.hpp"
#include "html_composition/frames.hpp"
#include "html_engine/caption_page.hpp"
#include "html_engine/compositions.hpp"
#include "html_engine/host_hooks.hpp"
#include "html_engine/titles.hpp"
#include "ipc/dispatch.hpp"
#include "preview/metal_preview_state.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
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

}  // namespace
}  // namespace tavik::html_engine_host
