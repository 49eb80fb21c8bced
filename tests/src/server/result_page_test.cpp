#include "server/result_page.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/shell_command.hpp"

namespace tavik::server::login_result_page {
namespace {

// SHA-256 and base64 by openssl, the peer the browser agrees with.
std::string openssl_hash(const std::string& text) {
    auto out = test::shell_output("printf '%s' " + test::shell_quote(text) +
                                  " | openssl dgst -sha256 -binary | openssl base64 -A");
    return out ? "'sha256-" + *out + "'" : "";
}

std::vector<std::string> style_elements(const std::string& html) {
    std::vector<std::string> out;
    const std::regex style("<style>([^<]*)</style>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), style); it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[1].str());
    }
    return out;
}

TEST(ResultPage, LanguageFollowsOnlyTheExactKoreanCode) {
    struct Case {
        const char* locale;
        const char* lang;
        const char* heading;
    };
    for (const Case& c : {Case{"ko", "ko", "로그인 완료"}, Case{"ko-KR", "en", "Login complete"},
                          Case{"en", "en", "Login complete"}, Case{"", "en", "Login complete"}}) {
        const Document page = render(c.locale, Outcome::Success);
        EXPECT_TRUE(page.html.starts_with(std::string("<!doctype html><html lang=\"") + c.lang + "\">")) << c.locale;
        EXPECT_NE(page.html.find(std::string("<title>Tavik — ") + c.heading + "</title>"), std::string::npos);
        EXPECT_NE(page.html.find(std::string("<h1>") + c.heading + "</h1>"), std::string::npos) << c.locale;
    }
    EXPECT_NE(render("ko", Outcome::Expired).html.find("Tavik로 돌아가 로그인을 다시 시작해 주세요."), std::string::npos);
}

TEST(ResultPage, StatusLinesAndFraming) {
    struct Case {
        Outcome outcome;
        const char* line;
    };
    for (const Case& c : {Case{Outcome::Expired, "HTTP/1.1 410 Gone\r\n"}, Case{Outcome::Failed, "HTTP/1.1 400 Bad Request\r\n"},
                          Case{Outcome::Cancelled, "HTTP/1.1 200 OK\r\n"}, Case{Outcome::Pending, "HTTP/1.1 200 OK\r\n"}}) {
        const Document page = render("en", c.outcome);
        const std::string wire = page.http(c.outcome);
        EXPECT_TRUE(wire.starts_with(c.line)) << wire.substr(0, 40);
        const std::string tail = "Content-Length: " + std::to_string(page.html.size()) + "\r\nConnection: close\r\n\r\n";
        const std::size_t at = wire.find(tail);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(wire.substr(at + tail.size()), page.html) << "exactly the HTML's bytes follow";
        EXPECT_EQ(page.response(c.outcome).status, status_of(c.outcome));
    }
    const auto headers = render("en", Outcome::Success).headers();
    ASSERT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/html; charset=utf-8"}));
    EXPECT_EQ(headers[1].second, "no-store");
    EXPECT_EQ(headers[2].second, "no-referrer");
    EXPECT_EQ(headers[3].second, "DENY");
    EXPECT_EQ(headers[4].first, "Content-Security-Policy");
}

TEST(ResultPage, PolicyAllowsExactlyTheStylesAndTheScriptByHash) {
    const Document plain = render("en", Outcome::Failed);
    const auto styles = style_elements(plain.html);
    ASSERT_EQ(styles.size(), 2u) << "the page's style element and the brand mark's";
    EXPECT_EQ(plain.policy, "default-src 'none'; style-src " + openssl_hash(styles[0]) + " " + openssl_hash(styles[1]) +
                                "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(plain.html.find("<script"), std::string::npos);
    EXPECT_EQ(plain.html.find("<?xml"), std::string::npos);

    const std::string script = "document.title='x';";
    const Document scripted = render("en", Outcome::Pending, script);
    EXPECT_TRUE(scripted.policy.ends_with("frame-ancestors 'none'; script-src " + openssl_hash(script)));
    EXPECT_NE(scripted.html.find("</main><script>" + script + "</script></body></html>"), std::string::npos);
}

TEST(ResultPage, HashNormalisesLineBreaks) {
    EXPECT_EQ(hash("a{b}\r\nc{d}\re"), hash("a{b}\nc{d}\ne"));
    EXPECT_EQ(hash("abc"), openssl_hash("abc"));
}

TEST(ResultPage, DeferredRequestsAnswerTheFinishedOutcomeOrCancelled) {
    {
        auto [request, slot] = HeldRequest::make("/oauth-done");
        Completion completion = defer(std::move(request), "en");
        completion.finish(Outcome::Success);
        completion.finish(Outcome::Failed);  // a second finish changes nothing
        const PageResponse page = HeldRequest::wait(*slot);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("Login complete"), std::string::npos);
    }
    {
        auto [request, slot] = HeldRequest::make("/oauth-done");
        { Completion dropped = defer(std::move(request), "ko"); }
        const PageResponse page = HeldRequest::wait(*slot);
        EXPECT_NE(page.body.find("로그인을 취소했습니다"), std::string::npos) << "a dropped completion cancels";
    }
    auto [completion, receiver] = Completion::channel();
    Completion moved = std::move(completion);
    moved.finish(Outcome::Expired);
    EXPECT_EQ(receiver.wait(), Outcome::Expired);
}

}  // namespace
}  // namespace tavik::server::login_result_page
