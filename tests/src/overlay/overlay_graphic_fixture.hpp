#pragma once
// A project window whose Graphics folder holds HTML overlay documents, with
// their commands and undo bound on the dispatcher; overlay specifications
// to make edit-session copies from.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/sequence_undo/sequence_undo.hpp"
#include "overlay/overlay_graphic.hpp"
#include "src/commands/project/project_window_fixture.hpp"

namespace tavik::overlay_graphic::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using commands::project::window_testing::fixed_id;
using commands::project::window_testing::ProjectWindowTest;
using commands::project::window_testing::read_file;
using commands::project::window_testing::write_file;

inline constexpr std::string_view kFormMessage = "HTML layer path must be Graphics/<name>.html";

// A graphic with one addressed paragraph, at 25 frames per second.
inline constexpr std::string_view kGraphic =
    R"(<html><head></head><body><div data-composition-id="c" data-width="100" data-height="50" )"
    R"(data-duration="4" data-fps="25"><p id="t" data-el="tavik-el-1">a</p></div></body></html>)";

// The same without addresses.
inline constexpr std::string_view kUnaddressed =
    R"(<html><head></head><body><div data-composition-id="c" data-width="100" data-height="50" )"
    R"(data-duration="4"><p id="t">a</p></div></body></html>)";

inline const Json kSpec = Json::parse(R"({"version":1,"kind":"message_thread","fps":30,
    "items":[{"id":"m1","role":"received","sender":"Ana","text":"Hi there"}]})");

inline std::string edit_rejected(std::string_view reason) { return "EditRejected: " + Json(std::string(reason)).dump(); }

class OverlayGraphicTest : public ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands, &commands::sequence_undo::register_commands});
        graphics_ = root_ / "Graphics";
        fs::create_directories(graphics_);
    }

    // A document in Graphics that the bin holds as media item `n`.
    fs::path bin_graphic(unsigned n, const std::string& name, std::string_view text = kGraphic) {
        const fs::path file = graphics_ / name;
        write_file(file, std::string(text));
        add_item(n, file);
        return file;
    }
    void add_item(unsigned n, const fs::path& file) {
        auto item = item_at(n, file);
        item.media_info.codec_video = "html-composition";
        edit([&](types::ProjectState& p) { p.media_items.push_back(item); });
    }
    void close_project() {
        edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    }
    std::vector<std::string> undo_labels() {
        return runtime::block_on([&]() -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await state_->project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& e : stack->entries()) labels.push_back(e.label);
            co_return labels;
        }());
    }
    std::vector<fs::path> graphics_files() {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(graphics_)) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    Json materialize() {
        return ok("materialize_overlay_spec", {{"spec", kSpec}, {"width", 1920}, {"height", 1080}, {"durationSecs", 5.0}});
    }

    fs::path graphics_;
};

// The `data-el` address of the element whose whole text is `text`.
inline std::string address_of_text(const std::string& html, std::string_view text) {
    const std::size_t at = html.find(">" + std::string(text) + "<");
    if (at == std::string::npos) return "";
    const std::size_t open = html.rfind('<', at);
    const std::size_t attr = html.find("data-el=\"", open);
    if (attr == std::string::npos || attr > at) return "";
    const std::size_t from = attr + 9;
    return html.substr(from, html.find('"', from) - from);
}

inline Json set_text(std::string element, std::string value) {
    return Json::array({{{"op", "set_text"}, {"element", std::move(element)}, {"value", std::move(value)}}});
}

}  // namespace tavik::overlay_graphic::testing
