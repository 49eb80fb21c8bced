// Sessions and history as the server answers them and the page receives
// them: read whole from the reply text, written back with their own key
// rules; the two request bodies; the history line of a turn.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime has this hook; GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include <cstddef>
#include <string>
#include <vector>

#include "server/agent_session_records.hpp"

namespace tavik::server::agent {
namespace {

struct ReplyCase {
    const char* in;
    const char* out;  // empty: the reply is refused
    const char* error = "";
};

template <class T>
void check_replies(const std::vector<ReplyCase>& cases) {
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.in);
        auto read = json::from_text<T>(c.in);
        if (std::string(c.out).empty()) {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().to_string().find(c.error), std::string::npos) << read.error().to_string();
            continue;
        }
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(json::to_text(*read).value(), c.out);
    }
}

constexpr const char* kSession =
    R"({"session_id":"s","project_id":"p","title":"T","created_at":"2026-01-01T00:00:00Z","updated_at":"u"})";

TEST(AgentSessionRecords, SessionsAreReadWholeOrNotAtAll) {
    check_replies<AgentSession>({
        {R"({"updated_at":"u","extra":[1],"title":"T","created_at":"2026-01-01T00:00:00Z","project_id":"p","session_id":"s"})",
         kSession},
        {R"({"session_id":"s","project_id":"p","created_at":"c","updated_at":"u"})", "", "missing field `title`"},
        {R"({"session_id":"s","project_id":"p","title":null,"created_at":"c","updated_at":"u"})", "", "invalid type"},
        {R"({"session_id":"s","session_id":"t","project_id":"p","title":"T","created_at":"c","updated_at":"u"})", "",
         "duplicate field `session_id`"},
    });
    const std::string list = std::string("[") + kSession + " ,\n" + kSession + "]";
    check_replies<std::vector<AgentSession>>({
        {list.c_str(), (std::string("[") + kSession + "," + kSession + "]").c_str()},
        {R"([{"session_id":"s","project_id":"p","created_at":"c","updated_at":"u"}])", "", "missing field `title`"},
        {"[] \r\n\t", "[]"},
        {"[] x", "", "line 1 column 4"},
    });
}

TEST(AgentSessionRecords, HistoryTurnsKeepTheirWritingRules) {
    check_replies<AgentHistoryTurns>({
        {R"({"session_id":"s"})", R"({"session_id":"s","turns":[]})"},
        {R"({"session_id":"s","turns":[{"content":"hi","role":"user"}]})",
         R"({"session_id":"s","turns":[{"role":"user","content":"hi","attachments":[],"mentions":[],"tool_calls":[],"hidden":false}]})"},
        {R"({"session_id":"s","turns":[{"message_id":"m","role":"assistant","content":"","created_at":"c","hidden":true}]})",
         R"({"session_id":"s","turns":[{"message_id":"m","role":"assistant","content":"","attachments":[],"mentions":[],"created_at":"c","tool_calls":[],"hidden":true}]})"},
        {R"({"session_id":"s","turns":[{"role":"user","content":"x","mentions":[{"entity_type":"clip","entityType":"no","stable_id":"a","display_label":"D","node_kind":"n","label":null}]}]})",
         R"({"session_id":"s","turns":[{"role":"user","content":"x","attachments":[],"mentions":[{"entityType":"clip","stableId":"a","displayLabel":"D","nodeKind":"n"}],"tool_calls":[],"hidden":false}]})"},
        // A tab mention as the chat request sent it comes back with its tab.
        {R"({"session_id":"s","turns":[{"role":"user","content":"x","mentions":[{"kind":"tab","tab_label":"Timeline","tab_id":"t-2","tabId":"no"}]}]})",
         R"({"session_id":"s","turns":[{"role":"user","content":"x","attachments":[],"mentions":[{"kind":"tab","tabId":"t-2","tabLabel":"Timeline"}],"tool_calls":[],"hidden":false}]})"},
        {R"({"session_id":"s","turns":[{"role":"user","content":"x","mentions":[{"stableId":"only camel"}],"attachments":[{}],"tool_calls":[{"name":"cut","id":"t1"}]}]})",
         R"({"session_id":"s","turns":[{"role":"user","content":"x","attachments":[{"s3_key":null,"label":"","timecode":null,"download_url":null}],"mentions":[{}],"tool_calls":[{"id":"t1","name":"cut","arguments":null,"result":null,"status":null}],"hidden":false}]})"},
        {R"({"session_id":"s","turns":[{"role":"tool","content":"r","tool_calls":[{"id":"t","name":"n","arguments":{"b":1,"a":[null]},"result":"ok","status":"done"}]}]})",
         R"({"session_id":"s","turns":[{"role":"tool","content":"r","attachments":[],"mentions":[],"tool_calls":[{"id":"t","name":"n","arguments":{"a":[null],"b":1},"result":"ok","status":"done"}],"hidden":false}]})"},
        {R"({"session_id":"s","turns":[{"role":"user"}]})", "", "missing field `content`"},
        {R"({"session_id":"s","turns":[{"content":"c"}]})", "", "missing field `role`"},
        {R"({"session_id":"s","turns":[{"role":"user","content":"c","hidden":null}]})", "", "invalid type"},
        {R"({"session_id":"s","turns":[{"role":"user","content":"c","attachments":[{"label":null}]}]})", "", "invalid type"},
        {R"({"session_id":"s","turns":null})", "", "invalid type"},
        {R"({"turns":[]})", "", "missing field `session_id`"},
        {R"({"session_id":"s"}  )", R"({"session_id":"s","turns":[]})"},
        {R"({"session_id":"s"}{})", "", "trailing"},
    });
}

TEST(AgentSessionRecords, RequestBodiesWriteTheirKeys) {
    const std::string project = "p-1";
    const std::string title = "Cut";
    EXPECT_EQ(json::to_text(CreateSessionBody{{project}, std::nullopt}).value(), R"({"project_id":"p-1"})");
    EXPECT_EQ(json::to_text(CreateSessionBody{{project}, BorrowedText{title}}).value(),
              R"({"project_id":"p-1","title":"Cut"})");
    EXPECT_EQ(json::to_text(MemoryWriteBody{{"project"}, {""}, {"k"}, {"c"}, 0, false}).value(),
              R"({"store":"project","project_id":"","key":"k","content":"c","expected_revision":0,"delete":false})");
    EXPECT_EQ(json::to_text(MemoryWriteBody{{"user"}, {"p"}, {"k"}, {""}, 4294967295u, true}).value(),
              R"({"store":"user","project_id":"p","key":"k","content":"","expected_revision":4294967295,"delete":true})");
}

TEST(AgentSessionRecords, TheHistoryLineTrimsAndCountsCharacters) {
    AgentHistoryTurn turn;
    turn.role = "user";
    turn.content = " \n\t\u3000cut the intro\u00a0\r\n ";
    EXPECT_EQ(history_line(turn), "user: cut the intro");
    turn.content = "   ";
    EXPECT_EQ(history_line(turn), "user: ");

    // 2001 characters of three bytes each: the line keeps 2000 of them.
    std::string long_text;
    for (int i = 0; i < 2001; ++i) long_text += "\xea\xb0\x80";  // U+AC00
    turn.role = "assistant";
    turn.content = " " + long_text;
    const std::string line = history_line(turn);
    EXPECT_EQ(line, "assistant: " + long_text.substr(0, 2000 * 3));
    turn.content = std::string(1999, 'a') + "\xf0\x9f\x8e\xac" + "zz";  // an emoji as the 2000th character
    EXPECT_EQ(history_line(turn), "assistant: " + std::string(1999, 'a') + "\xf0\x9f\x8e\xac");

    // The trim takes white space from the ends of the whole content, so a
    // space that is the 2000th character stays when text follows it.
    turn.content = std::string(1999, 'a') + " b";
    EXPECT_EQ(history_line(turn), "assistant: " + std::string(1999, 'a') + " ");
    turn.content = std::string(1999, 'a') + " \u3000\n ";
    EXPECT_EQ(history_line(turn), "assistant: " + std::string(1999, 'a'));
    turn.content = "ab\xe0";  // a sequence cut off at the end counts as one character
    EXPECT_EQ(history_line(turn), "assistant: ab\xe0");
}

#if defined(__SANITIZE_ADDRESS__)
thread_local bool history_counting = false;
thread_local std::size_t history_allocated = 0;
void history_count_malloc(const volatile void*, std::size_t size) {
    if (history_counting) history_allocated += size;
}
void history_ignore_free(const volatile void*) {}
#endif

// A long assistant turn or tool output can run to megabytes; the line is
// 2000 characters, and building it must not cost memory in proportion to
// the whole content.
TEST(AgentSessionRecords, TheHistoryLineOfAHugeTurnAllocatesOnlyTheLine) {
#if defined(__SANITIZE_ADDRESS__)
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(&history_count_malloc, &history_ignore_free) != 0;
    if (!hooked) GTEST_SKIP() << "allocation hooks are taken";
    AgentHistoryTurn turn;
    turn.role = "tool";
    std::string content;
    content.reserve(4u << 20);
    while (content.size() < (4u << 20)) content += "word ";
    turn.content = std::move(content);
    history_allocated = 0;
    history_counting = true;
    const std::string line = history_line(turn);
    history_counting = false;
    EXPECT_EQ(line.size(), std::string("tool: ").size() + 2000);
    EXPECT_GT(history_allocated, 0u) << "the hook sees the line's own allocation";
    EXPECT_LT(history_allocated, std::size_t{64} << 10) << "bytes allocated while building the line";
#else
    GTEST_SKIP() << "counts allocations through the address sanitizer's hooks";
#endif
}

}  // namespace
}  // namespace tavik::server::agent
