#include "tavik-html-engine/protocol.hpp"

#include <gtest/gtest.h>

namespace tavik::html_engine {
namespace {

TEST(PageProtocol, FramePendingLines) {
    struct Case {
        std::string_view line;
        std::optional<std::uint32_t> id;
    };
    const Case cases[] = {
        {"[tavik-frame-pending] 7", 7},
        {"[tavik-frame-pending] +7", 7},
        {"[tavik-frame-pending]  12 \n", 12},
        {"[tavik-frame-pending] 4294967295", 4294967295u},
        {"[tavik-frame-pending] -7", std::nullopt},
        {"[tavik-frame-pending] +", std::nullopt},
        {"[tavik-frame-pending] ", std::nullopt},
        {"[tavik-frame-pending] 4294967296", std::nullopt},
        {"[tavik-frame-pending] 7x", std::nullopt},
        {"[tavik-frame-pending]7", std::nullopt},
        {"tavik-frame-pending 7", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_frame_pending(c.line), c.id) << c.line;
}

TEST(PageProtocol, RequestLines) {
    using Answer = std::optional<std::pair<std::uint32_t, std::string>>;
    struct Case {
        std::string_view line;
        Answer answer;
    };
    const Case cases[] = {
        {"[tavik-audit] 12 null", Answer{{12, "null"}}},
        {"[tavik-audit] +3 [1, 2]", Answer{{3, "[1, 2]"}}},
        {"[tavik-audit] 5 ", Answer{{5, ""}}},
        {"[tavik-audit] 12", std::nullopt},  // no blank after the number
        {"[tavik-audit] -1 x", std::nullopt},
        {"[tavik-audit] + x", std::nullopt},
        {"[tavik-audit] 4294967296 x", std::nullopt},
        {"[tavik-frame-error] 9 x", std::nullopt},  // another prefix
    };
    for (const auto& c : cases) EXPECT_EQ(parse_request_message(c.line, kAuditPrefix), c.answer) << c.line;
    EXPECT_EQ(parse_request_message("[tavik-frame-error] 9 Error: the fonts are gone", kFrameErrorPrefix),
              (Answer{{9, "Error: the fonts are gone"}}));
}

TEST(PageProtocol, ScriptTexts) {
    struct Case {
        double time;
        std::string_view text;
    };
    const Case times[] = {{0.0, "0.0"}, {1.5, "1.5"}, {2.0, "2.0"}, {0.1, "0.1"}, {1e16, "1e+16"}, {-0.25, "-0.25"}};
    for (const auto& c : times) EXPECT_EQ(script_time(c.time), c.text) << c.time;

    EXPECT_EQ(frame_script(0.0, 1), "window.__tavik && window.__tavik.frame(0.0, 1);");
    EXPECT_EQ(audit_script(2.5, 16777215), "window.__tavik && window.__tavik.audit(2.5, 16777215);");
    EXPECT_EQ(evaluation_script("document.title", 12),
              "(async () => { let value = null; try { value = await (document.title); } catch (error) {} "
              "console.log('[tavik-audit] 12 ' + JSON.stringify(value === undefined ? null : value)); })();");
}

TEST(PageProtocol, RuntimePlaceholdersAreReplacedEverywhere) {
    EXPECT_EQ(fill_runtime_placeholders("h=__TAVIK_HEIGHT__ c=__TAVIK_CELL__ b=__TAVIK_BITS__ m=__TAVIK_MACOS__ "
                                        "again __TAVIK_HEIGHT__",
                                        1080),
              "h=1080 c=8 b=24 m=false again 1080");
    // The embedded runtime is whole: nothing is left to fill in.
    const std::string runtime = runtime_script(300);
    EXPECT_NE(runtime.find("window.__tavik"), std::string::npos);
    EXPECT_EQ(runtime.find("__TAVIK_"), std::string::npos);
}

}  // namespace
}  // namespace tavik::html_engine
