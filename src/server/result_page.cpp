#include "server/result_page.hpp"

#include <array>
#include <system_error>
#include <thread>

#include "platform/invoke_bridge.hpp"
#include "utils/hash.hpp"

namespace tavik::server::login_result_page {

namespace {

struct Texts {
    std::string_view heading;
    std::string_view message;
};

constexpr std::array<Texts, 5> kEnglish{{
    {"Checking your sign-in", "Please wait. You can also check the connection in Tavik."},
    {"Login complete", "You can close this tab and return to Tavik."},
    {"Login could not be completed", "Return to Tavik and try again."},
    {"Sign-in cancelled", "You can start another sign-in from Tavik."},
    {"Sign-in expired", "Return to Tavik to start a new sign-in."},
}};

constexpr std::array<Texts, 5> kKorean{{
    {"로그인을 확인하고 있습니다", "잠시 기다려 주세요. 연결 결과는 Tavik에서도 확인할 수 있습니다."},
    {"로그인 완료", "이 탭을 닫고 Tavik로 돌아가세요."},
    {"로그인할 수 없습니다", "Tavik로 돌아가 다시 시도해 주세요."},
    {"로그인을 취소했습니다", "다시 연결하려면 Tavik에서 로그인해 주세요."},
    {"로그인 시간이 만료되었습니다", "Tavik로 돌아가 로그인을 다시 시작해 주세요."},
}};

// The product's design tokens: colours, typography, spacing, and shape,
// shadow and motion. The page never sets the light theme; the overrides are
// there so that the sheets stay the product's own.
constexpr std::string_view kColorTokens =
    ":root{--tavik-brand-ink:#0a0a0a;--tavik-surface-raised:#1b1b1b;--tavik-border-subtle:#2c2c2c;"
    "--tavik-text-primary:#e1e1e1;--tavik-text-strong:#f5f5f5;--tavik-text-muted:#a6a6a6}"
    "html[data-tavik-theme='light']{--tavik-brand-ink:#f7f7f7;--tavik-surface-raised:#ffffff;"
    "--tavik-border-subtle:#dedede;--tavik-text-primary:#1f1f1f;--tavik-text-strong:#0a0a0a;"
    "--tavik-text-muted:#5c5c5c}";
constexpr std::string_view kTypographyTokens =
    ":root{--tavik-font-ui:-apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,"
    "sans-serif;--tavik-font-size-body:16px;--tavik-font-size-brand:18px;--tavik-font-size-title:22px;"
    "--tavik-font-weight-strong:600;--tavik-line-height-body:1.6;--tavik-line-height-title:1.2}"
    "html[data-tavik-theme='light']{--tavik-font-weight-strong:600}";
constexpr std::string_view kSpacingTokens =
    ":root{--tavik-space-3:12px;--tavik-space-4:16px;--tavik-space-6:24px;--tavik-space-8:32px;"
    "--tavik-page-width:440px}"
    "html[data-tavik-theme='light']{--tavik-space-6:24px}";
constexpr std::string_view kShapeTokens =
    ":root{--tavik-radius-lg:12px;--tavik-shadow-raised:0 4px 16px rgba(0, 0, 0, 0.5);"
    "--tavik-motion-fast:120ms}"
    "html[data-tavik-theme='light']{--tavik-shadow-raised:0 4px 16px rgba(0, 0, 0, 0.12)}";
constexpr std::string_view kPageRules =
    "*{box-sizing:border-box}"
    "html{color-scheme:dark}"
    "body{margin:0;min-height:100vh;min-height:100svh;display:grid;place-items:center;"
    "padding:var(--tavik-space-6);background:var(--tavik-brand-ink);color:var(--tavik-text-primary);"
    "font-family:var(--tavik-font-ui);font-size:var(--tavik-font-size-body);"
    "line-height:var(--tavik-line-height-body);word-break:keep-all}"
    "main{width:100%;max-width:var(--tavik-page-width);padding:var(--tavik-space-8);"
    "border:1px solid var(--tavik-border-subtle);border-radius:var(--tavik-radius-lg);"
    "background:var(--tavik-surface-raised);box-shadow:var(--tavik-shadow-raised)}"
    ".brand{display:flex;align-items:center;gap:var(--tavik-space-3);margin-bottom:var(--tavik-space-8)}"
    ".brand svg{display:block;width:24px;height:auto}"
    ".brand span{font-size:var(--tavik-font-size-brand);font-weight:var(--tavik-font-weight-strong);"
    "color:var(--tavik-text-strong)}"
    "h1{margin:0 0 var(--tavik-space-3);font-size:var(--tavik-font-size-title);"
    "font-weight:var(--tavik-font-weight-strong);line-height:var(--tavik-line-height-title);"
    "letter-spacing:-0.01em;text-wrap:balance}"
    "p{margin:0;color:var(--tavik-text-muted);overflow-wrap:anywhere}"
    "@media (max-width:380px){main{padding:var(--tavik-space-4)}}";

// The logo, white on the dark page, with its own style element.
constexpr std::string_view kBrandMark =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 48 48\" width=\"48\" height=\"48\">"
    "<style>.mark-frame{fill:none;stroke:#ffffff;stroke-width:3}.mark-play{fill:#ffffff}</style>"
    "<rect class=\"mark-frame\" x=\"3.5\" y=\"3.5\" width=\"41\" height=\"41\" rx=\"10\"/>"
    "<path class=\"mark-play\" d=\"M19 15 L34 24 L19 33 Z\"/></svg>";

std::string_view svg_only(std::string_view mark) {
    const std::size_t at = mark.find("<svg");
    return at == std::string_view::npos ? mark : mark.substr(at);
}

std::string style_sheet() {
    std::string out;
    for (std::string_view part : {kColorTokens, kTypographyTokens, kSpacingTokens, kShapeTokens, kPageRules}) {
        if (!out.empty()) out += '\n';
        out += part;
    }
    return out;
}

// Every style element's text, in document order.
std::vector<std::string_view> style_texts(std::string_view html) {
    std::vector<std::string_view> out;
    constexpr std::string_view open = "<style>";
    constexpr std::string_view close = "</style>";
    std::size_t at = html.find(open);
    while (at != std::string_view::npos) {
        const std::size_t start = at + open.size();
        const std::size_t next = html.find(open, start);
        const std::string_view part = html.substr(start, next == std::string_view::npos ? html.npos : next - start);
        const std::size_t end = part.find(close);
        if (end != std::string_view::npos) out.push_back(part.substr(0, end));
        at = next;
    }
    return out;
}

}  // namespace

int status_of(Outcome outcome) {
    switch (outcome) {
        case Outcome::Failed: return 400;
        case Outcome::Expired: return 410;
        default: return 200;
    }
}

std::string_view reason_of(Outcome outcome) {
    switch (outcome) {
        case Outcome::Failed: return "Bad Request";
        case Outcome::Expired: return "Gone";
        default: return "OK";
    }
}

std::string hash(std::string_view text) {
    std::string normal;
    normal.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normal += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            normal += text[i];
        }
    }
    utils::Sha256 sha;
    sha.update(normal);
    const utils::Digest32 digest = sha.finish();
    const std::string_view bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
    return "'sha256-" + platform::bridge::base64_encode(bytes) + "'";
}

Document render(std::string_view locale, Outcome outcome, std::optional<std::string_view> script) {
    const bool korean = locale == "ko";
    const Texts& texts = (korean ? kKorean : kEnglish)[static_cast<std::size_t>(outcome)];
    std::string html;
    html.reserve(8192);
    html += "<!doctype html><html lang=\"";
    html += korean ? "ko" : "en";
    html += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
    html += "<title>Tavik — ";
    html += texts.heading;
    html += "</title><style>";
    html += style_sheet();
    html += "</style></head><body><main><header class=\"brand\" aria-label=\"Tavik\"><span aria-hidden=\"true\">";
    html += svg_only(kBrandMark);
    html += "</span><span>Tavik</span></header><h1>";
    html += texts.heading;
    html += "</h1><p role=\"status\">";
    html += texts.message;
    html += "</p></main>";
    if (script) {
        html += "<script>";
        html += *script;
        html += "</script>";
    }
    html += "</body></html>";

    std::string policy = "default-src 'none'; style-src";
    for (std::string_view style : style_texts(html)) {
        policy += ' ';
        policy += hash(style);
    }
    policy += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    if (script) policy += "; script-src " + hash(*script);
    return Document{std::move(html), std::move(policy)};
}

std::vector<std::pair<std::string, std::string>> Document::headers() const {
    return {{"Content-Type", "text/html; charset=utf-8"},
            {"Cache-Control", "no-store"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Content-Security-Policy", policy}};
}

std::string Document::http(Outcome outcome) const {
    std::string out = "HTTP/1.1 " + std::to_string(status_of(outcome)) + " " + std::string(reason_of(outcome)) + "\r\n";
    for (const auto& [name, value] : headers()) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(html.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += html;
    return out;
}

PageResponse Document::response(Outcome outcome) const { return PageResponse{status_of(outcome), headers(), html}; }

void respond(HeldRequest request, std::string_view locale, Outcome outcome) {
    request.answer(render(locale, outcome).response(outcome));
}

Completion& Completion::operator=(Completion&& other) noexcept {
    if (this != &other) {
        close(std::nullopt);
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

std::pair<Completion, Completion::Receiver> Completion::channel() {
    auto state = std::make_shared<State>();
    return {Completion(state), Receiver(state)};
}

void Completion::close(std::optional<Outcome> outcome) {
    const std::shared_ptr<State> state = std::exchange(state_, nullptr);
    if (!state) return;
    {
        std::lock_guard lock(state->mutex);
        if (state->closed) return;
        state->outcome = outcome;
        state->closed = true;
    }
    state->ready.notify_all();
}

std::optional<Outcome> Completion::Receiver::wait() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [this] { return state_->closed; });
    return state_->outcome;
}

Completion defer(HeldRequest request, std::string locale) {
    auto [completion, receiver] = Completion::channel();
    auto held = std::make_shared<HeldRequest>(std::move(request));
    try {
        std::thread([held, locale, receiver = std::move(receiver)]() mutable {
            const Outcome outcome = receiver.wait().value_or(Outcome::Cancelled);
            respond(std::move(*held), locale, outcome);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to hold the page: the tab is told to look in the
        // application, which knows the outcome, and is let go now.
        respond(std::move(*held), locale, Outcome::Pending);
    }
    return std::move(completion);
}

}  // namespace tavik::server::login_result_page
