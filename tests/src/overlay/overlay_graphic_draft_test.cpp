// Drafts, the text audit and the inspection of HTML overlay documents,
// through the dispatcher on a project window, with stand-ins for the HTML
// engine's painter and inspector.

#include "overlay/overlay_graphic_draft.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "graphics/graphic_document_patch.hpp"
#include "html_composition/frames.hpp"
#include "overlay/overlay_graphic.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/overlay/overlay_composite_engine.hpp"
#include "utils/log.hpp"

namespace tavik::overlay_graphic {
namespace {

namespace fs = std::filesystem;
namespace hf = html_composition_frames;
using Json = nlohmann::json;
using commands::project::window_testing::ProjectWindowTest;
using commands::project::window_testing::read_file;
using commands::project::window_testing::write_file;
using overlay_composite::testing::CompositeEngine;

constexpr std::string_view kSavedGraphic =
    R"(<html><head></head><body><div data-composition-id="c" data-width="100" data-height="50" )"
    R"(data-duration="4"><p id="t" data-el="tavik-el-1">saved</p></div></body></html>)";

constexpr std::string_view kGraphicDraftMessage =
    "a graphic draft needs one HTML still frame and at most 2 MB of HTML";
constexpr std::string_view kTextDraftMessage = "a text draft needs one HTML still frame and at most 16 KB of text";

const Json kStill = {{"tc", "00:00:01:15"}, {"fps", 30}};

std::string edit_rejected(std::string_view reason) { return "EditRejected: " + Json(std::string(reason)).dump(); }

// `html` grown to exactly `bytes` bytes with a comment before </body>.
std::string padded(std::string_view html, std::size_t bytes) {
    std::string out(html);
    const std::size_t at = out.find("</body>");
    const std::size_t fill = bytes - out.size() - 7;
    out.insert(at, "<!--" + std::string(fill, 'x') + "-->");
    return out;
}

// An inspector that answers fixed text (or fails, or throws) and records
// what it was asked.
class Inspector {
public:
    struct Asked {
        fs::path document;
        double seconds = 0;
        hf::Inspection inspection = hf::Inspection::Elements;
    };
    using Answer = std::function<std::expected<std::string, hf::FrameRenderError>()>;

    explicit Inspector(Answer answer) : self_(std::make_shared<Shared>()) {
        self_->answer = std::move(answer);
        auto shared = self_;
        hf::set_inspector(std::make_shared<const hf::InspectorHook>(
            [shared](const fs::path& document, double seconds, hf::Inspection inspection) {
                {
                    std::lock_guard held(shared->mutex);
                    shared->asked.push_back({document, seconds, inspection});
                }
                return shared->answer();
            }));
    }
    ~Inspector() { hf::set_inspector(nullptr); }
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    std::vector<Asked> asked() const {
        std::lock_guard held(self_->mutex);
        return self_->asked;
    }

private:
    struct Shared {
        std::mutex mutex;
        Answer answer;
        std::vector<Asked> asked;
    };
    std::shared_ptr<Shared> self_;
};

Inspector::Answer answering(std::string text) {
    return [text] { return std::expected<std::string, hf::FrameRenderError>(text); };
}

class OverlayDraftTest : public ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands});
        graphics_ = root_ / "Graphics";
        document_ = graphics_ / "intro.html";
        write_file(document_, std::string(kSavedGraphic));
    }

    void close_project() {
        edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    }
    // Files beside the document whose names begin like a draft's.
    std::vector<std::string> drafts_left() {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(graphics_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(kDraftPrefix)) out.push_back(name);
        }
        return out;
    }
    static Json request(Json extra = Json::object()) {
        Json out = {{"still", kStill}};
        out.update(extra);
        return out;
    }
    Json document_draft(std::string html, Json req = request(), std::string path = "Graphics/intro.html") {
        return {{"path", std::move(path)}, {"html", std::move(html)}, {"request", std::move(req)}};
    }
    Json text_draft(std::string value, Json req = request(), std::string element = "tavik-el-1") {
        return {{"path", "Graphics/intro.html"}, {"element", std::move(element)}, {"value", std::move(value)},
                {"request", std::move(req)}};
    }

    fs::path graphics_;
    fs::path document_;
};

// ---- the draft checks ----------------------------------------------------------

TEST_F(OverlayDraftTest, DraftRequestsAreCheckedBeforeAnythingElse) {
    close_project();
    const Json spec = Json::parse(R"({"version":1,"kind":"message_thread","fps":30,
        "items":[{"id":"m1","role":"received","sender":"Ana","text":"Hi"}]})");
    const Json mask = {{"element", "tavik-el-1"}, {"mode", "hide"}};
    const Json bad_requests[] = {
        request({{"spec", spec}}),
        Json::object(),
        request({{"editorMask", mask}}),
    };
    for (const Json& req : bad_requests) {
        EXPECT_EQ(refused("render_html_overlay_document_draft", document_draft(std::string(kSavedGraphic), req)),
                  edit_rejected(kGraphicDraftMessage))
            << req.dump();
        EXPECT_EQ(refused("render_html_overlay_text_draft", text_draft("x", req)), edit_rejected(kTextDraftMessage))
            << req.dump();
    }

    // The limits are bytes, and the largest size passes (to the project check).
    EXPECT_EQ(refused("render_html_overlay_document_draft", document_draft(padded(kSavedGraphic, 2'000'001))),
              edit_rejected(kGraphicDraftMessage));
    EXPECT_EQ(refused("render_html_overlay_document_draft", document_draft(padded(kSavedGraphic, 2'000'000))),
              edit_rejected("no project is open"));
    std::string three_byte_chars;
    for (int i = 0; i < 5462; ++i) three_byte_chars += "\xE2\x82\xAC";  // 16,386 bytes
    EXPECT_EQ(refused("render_html_overlay_text_draft", text_draft(three_byte_chars)), edit_rejected(kTextDraftMessage));
    EXPECT_EQ(refused("render_html_overlay_text_draft", text_draft(std::string(16'384, 'a'))),
              edit_rejected("no project is open"));
    EXPECT_TRUE(drafts_left().empty());
}

TEST_F(OverlayDraftTest, AGraphicDraftThatIsNoGraphicWritesNothing) {
    CompositeEngine engine;
    EXPECT_EQ(refused("render_html_overlay_document_draft", document_draft("<p>plain</p>")),
              edit_rejected(graphic_document::kNotAGraphic));
    EXPECT_EQ(refused("render_html_overlay_document_draft", document_draft(std::string(kSavedGraphic), request(),
                                                                           "Graphics/sub/intro.html")),
              edit_rejected("HTML layer path must be Graphics/<name>.html"));
    EXPECT_EQ(engine.paints(), 0u);
    EXPECT_TRUE(drafts_left().empty());
}

// ---- rendering drafts -------------------------------------------------------------

TEST_F(OverlayDraftTest, AGraphicDraftRendersItsOwnFileAndRemovesIt) {
    CompositeEngine engine;
    std::string draft(kSavedGraphic);
    draft.replace(draft.find(">saved<"), 7, ">draft<");
    std::vector<std::string> seen;  // the page's text while it was painted
    engine.on_paint([&](std::uint32_t, const CompositeEngine::Paint& paint) { seen.push_back(read_file(paint.page)); });

    // A documentPath in the request is not what is rendered.
    const Json result =
        ok("render_html_overlay_document_draft", document_draft(draft, request({{"documentPath", "Graphics/other.html"}})));
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(fs::exists(result["path"].get<std::string>()));
    EXPECT_EQ(result["width"], 100);
    EXPECT_EQ(result["height"], 50);

    const auto painted = engine.painted();
    ASSERT_FALSE(painted.empty());
    for (const auto& paint : painted) {
        EXPECT_EQ(paint.page.parent_path(), graphics_);
        const std::string name = paint.page.filename().string();
        ASSERT_TRUE(name.starts_with(kDraftPrefix)) << name;
        const auto uuid = utils::Uuid::parse(name.substr(kDraftPrefix.size(), 36));
        ASSERT_TRUE(uuid) << name;
        EXPECT_EQ(uuid->version(), 4);
        EXPECT_EQ(name, std::string(kDraftPrefix) + uuid->to_string() + ".html");
        EXPECT_DOUBLE_EQ(paint.seconds, 1.5);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), draft);
    EXPECT_TRUE(drafts_left().empty());
    EXPECT_EQ(read_file(document_), kSavedGraphic);

    // A second draft of the same HTML has a path, and a cache key, of its own.
    const Json again = ok("render_html_overlay_document_draft", document_draft(draft));
    EXPECT_NE(again["path"], result["path"]);
    EXPECT_NE(engine.painted().back().page, painted.back().page);
    EXPECT_TRUE(drafts_left().empty());
}

TEST_F(OverlayDraftTest, AFailedRenderStillRemovesTheDraft) {
    {
        CompositeEngine engine;
        engine.fail_from(1, "paint broke");
        const std::string reply = refused("render_html_overlay_document_draft", document_draft(std::string(kSavedGraphic)));
        EXPECT_NE(reply.find("paint broke"), std::string::npos) << reply;
        EXPECT_EQ(engine.paints(), 1u);
        EXPECT_TRUE(drafts_left().empty());
        const std::string text_reply = refused("render_html_overlay_text_draft", text_draft("new"));
        EXPECT_NE(text_reply.find("paint broke"), std::string::npos) << text_reply;
        EXPECT_TRUE(drafts_left().empty());
    }
    // No engine at all.
    const std::string reply = refused("render_html_overlay_document_draft", document_draft(std::string(kSavedGraphic)));
    EXPECT_NE(reply.find("the HTML engine is not running"), std::string::npos) << reply;
    EXPECT_TRUE(drafts_left().empty());
    EXPECT_EQ(read_file(document_), kSavedGraphic);
}

TEST_F(OverlayDraftTest, ATextDraftRendersTheSavedDocumentWithOneTextReplaced) {
    CompositeEngine engine;
    std::vector<std::string> seen;
    engine.on_paint([&](std::uint32_t, const CompositeEngine::Paint& paint) { seen.push_back(read_file(paint.page)); });
    const Json result = ok("render_html_overlay_text_draft", text_draft("Hello <b>"));
    ASSERT_TRUE(result.is_object());
    ASSERT_FALSE(seen.empty());
    const auto expected = preview_text_html(kSavedGraphic, "tavik-el-1", "Hello <b>");
    ASSERT_TRUE(expected) << expected.error().to_string();
    EXPECT_EQ(seen.front(), *expected);
    EXPECT_NE(expected->find("Hello &lt;b&gt;"), std::string::npos) << *expected;
    EXPECT_EQ(read_file(document_), kSavedGraphic);
    EXPECT_TRUE(drafts_left().empty());

    // An element that cannot take the text: the patch's refusal, and no file.
    const auto refusal = graphic_document::apply(
        kSavedGraphic, {graphic_document::patch::SetText{"no-such-element", "x"}});
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refused("render_html_overlay_text_draft", text_draft("x", request(), "no-such-element")),
              edit_rejected(refusal.error()));
    EXPECT_TRUE(drafts_left().empty());

    // The saved document must exist.
    fs::remove(document_);
    EXPECT_EQ(refused("render_html_overlay_text_draft", text_draft("x")),
              "Io: " + Json("No such file or directory (os error 2)").dump());
}

// ---- the text audit ------------------------------------------------------------------

TEST_F(OverlayDraftTest, TheTextAuditIsTheInspectorsAnswerRead) {
    Inspector inspector(answering(R"({"lines":["Hi","there"],"textNodeCount":4,"hiddenCount":1,"offFrameCount":1,"extra":true})"));
    const std::string reply = call("read_html_overlay_text", {{"path", "Graphics/intro.html"}, {"still", kStill}});
    EXPECT_EQ(reply, R"(json:{"lines":["Hi","there"],"textNodeCount":4,"hiddenCount":1,"offFrameCount":1})");
    const auto asked = inspector.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].document, document_);
    EXPECT_DOUBLE_EQ(asked[0].seconds, 1.5);
    EXPECT_EQ(asked[0].inspection, hf::Inspection::ReadableText);
}

TEST_F(OverlayDraftTest, TextAuditAnswersInEveryForm) {
    struct Case {
        const char* name;
        Inspector::Answer answer;
        std::string reply;  // the answer, or the start of the failure
    };
    const Case cases[] = {
        {"array form", answering(R"([["a"],1,0,0])"), R"(json:{"lines":["a"],"textNodeCount":1,"hiddenCount":0,"offFrameCount":0})"},
        {"missing key", answering(R"({"lines":[],"textNodeCount":1,"hiddenCount":0})"),
         "EditRejected: \"CEF returned invalid visible text: missing field `offFrameCount`"},
        {"key twice", answering(R"({"lines":[],"lines":[],"textNodeCount":1,"hiddenCount":0,"offFrameCount":0})"),
         "EditRejected: \"CEF returned invalid visible text: duplicate field `lines`"},
        {"not JSON", answering("nope"), "EditRejected: \"CEF returned invalid visible text: "},
        {"engine failure",
         [] { return std::expected<std::string, hf::FrameRenderError>(std::unexpected(hf::FrameRenderError::failed("boom"))); },
         edit_rejected("CEF text inspection failed: boom")},
        {"paint timed out",
         [] { return std::expected<std::string, hf::FrameRenderError>(std::unexpected(hf::FrameRenderError::timed_out(250))); },
         edit_rejected("CEF text inspection failed: HTML frame paint timed out after 250 ms")},
        {"worker failure", []() -> std::expected<std::string, hf::FrameRenderError> { throw std::runtime_error("died"); },
         "Internal: " + Json("HTML text inspection worker: died").dump()},
    };
    for (const auto& c : cases) {
        Inspector inspector(c.answer);
        const std::string got = c.reply.starts_with("json:")
                                    ? call("read_html_overlay_text", {{"path", "Graphics/intro.html"}, {"still", kStill}})
                                    : refused("read_html_overlay_text", {{"path", "Graphics/intro.html"}, {"still", kStill}});
        EXPECT_TRUE(got.starts_with(c.reply)) << c.name << ": " << got;
    }
}

// ---- the inspection ---------------------------------------------------------------------

TEST_F(OverlayDraftTest, TheInspectionIsTheInspectorsJsonWithSortedKeys) {
    Inspector inspector(answering(R"([{"tag":"p","id":"tavik-el-1","parent":null,"x":1.5},{"w":0,"b":[2,1]}])"));
    log::Capture capture;
    const std::string reply = call("inspect_html_overlay_document", {{"path", "Graphics/intro.html"}, {"still", kStill}});
    EXPECT_EQ(reply, R"(json:[{"id":"tavik-el-1","parent":null,"tag":"p","x":1.5},{"b":[2,1],"w":0}])");
    const auto asked = inspector.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].document, document_);
    EXPECT_DOUBLE_EQ(asked[0].seconds, 1.5);
    EXPECT_EQ(asked[0].inspection, hf::Inspection::Elements);
    const auto events = capture.with_message("overlay inspected");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::info);
    EXPECT_EQ(events[0].field("ms").find_first_not_of("0123456789"), std::string::npos);
    EXPECT_FALSE(events[0].field("ms").empty());
}

TEST_F(OverlayDraftTest, InspectionFailures) {
    struct Case {
        const char* name;
        Inspector::Answer answer;
        std::string reply;
    };
    const Case cases[] = {
        {"not JSON", answering("[{"), "EditRejected: \"HTML engine returned invalid element boxes: "},
        {"engine failure",
         [] { return std::expected<std::string, hf::FrameRenderError>(std::unexpected(hf::FrameRenderError::failed("boom"))); },
         edit_rejected("boom")},
        {"worker failure", []() -> std::expected<std::string, hf::FrameRenderError> { throw std::runtime_error("died"); },
         "Internal: " + Json("HTML inspection worker: died").dump()},
    };
    for (const auto& c : cases) {
        Inspector inspector(c.answer);
        const std::string got = refused("inspect_html_overlay_document", {{"path", "Graphics/intro.html"}, {"still", kStill}});
        EXPECT_TRUE(got.starts_with(c.reply)) << c.name << ": " << got;
    }
}

TEST_F(OverlayDraftTest, WithoutAnEngineBothReadersSaySo) {
    const Json body = {{"path", "Graphics/intro.html"}, {"still", kStill}};
    EXPECT_EQ(refused("read_html_overlay_text", body),
              edit_rejected("CEF text inspection failed: the HTML engine is not running"));
    EXPECT_EQ(refused("inspect_html_overlay_document", body), edit_rejected("the HTML engine is not running"));

    // The path and the still are checked first.
    Inspector inspector(answering("[]"));
    EXPECT_EQ(refused("inspect_html_overlay_document", {{"path", "Graphics\\intro.html"}, {"still", kStill}}),
              edit_rejected("HTML layer path must be Graphics/<name>.html"));
    const std::string bad_still =
        refused("inspect_html_overlay_document", {{"path", "Graphics/intro.html"}, {"still", {{"tc", "1s"}, {"fps", 30}}}});
    EXPECT_TRUE(bad_still.starts_with("EditRejected: ")) << bad_still;
    EXPECT_TRUE(inspector.asked().empty());
}

}  // namespace
}  // namespace tavik::overlay_graphic
