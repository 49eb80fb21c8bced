#include "platform/invoke_bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cstdlib>
#include <cerrno>
#include <limits>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "platform/app_config.hpp"
#include "utils/hash.hpp"

namespace tavik::platform::bridge {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Integers the page can hold exactly (Number.MAX_SAFE_INTEGER).
constexpr std::uint64_t kMaxSafeInteger = (1ull << 53) - 1;

// The page script. __KEY__ and __LABEL__ are replaced by JSON string
// literals. The key stays inside the closure: page code cannot read it from
// the bridge object. postMessage is captured at injection, before any page
// script runs.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__TAVIK_IPC__) return;
  const key = __KEY__;
  const label = __LABEL__;
  const channel = window.webkit.messageHandlers.tavik;
  const post = channel.postMessage.bind(channel);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  const fromBase64 = (text) => {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  };

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    const message = { key, id, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) {
      message.bytes = toBase64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.args = args === undefined ? {} : args;
    }
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      reject(String(error));
      return;
    }
    pending.set(id, { resolve, reject });
    post(text);
  });

  const answer = (id, kind, data) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    try {
      if (kind === 'json') call.resolve(JSON.parse(data));
      else if (kind === 'bytes') call.resolve(fromBase64(data));
      else call.reject(JSON.parse(data));
    } catch (error) {
      call.reject(String(error));
    }
  };

  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload, name);
    listeners.get(name).add(entry);
    return () => { listeners.get(name)?.delete(entry); };
  };

  const emit = (event, payloadText) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = JSON.parse(payloadText);
    for (const handler of [...handlers]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  };

  Object.defineProperty(window, '__TAVIK_IPC__', {
    value: Object.freeze({ label, invoke, listen, __answer: answer, __emit: emit }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
    const auto at = text.find(placeholder);
    text.replace(at, placeholder.size(), value);
}

int alphabet_index(char c) {
    const auto at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

bool is_page_of(std::string_view uri, std::string_view origin) {
    if (origin.empty() || !uri.starts_with(origin)) return false;
    const std::string_view rest = uri.substr(origin.size());
    // The origin followed by a path, query or fragment, or nothing; never a
    // longer host ("localhost.example") or a port or user part.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool dev_pages() {
#ifdef TAVIK_DEV_PAGES
    return true;
#else
    return false;
#endif
}

std::string dev_origin() {
    std::string origin(app_handlers::app_config().build.dev_url);
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

bool is_own_page(std::string_view uri) {
    return is_page_of(uri, kPageOrigin) || (dev_pages() && is_page_of(uri, dev_origin()));
}

std::string page_address(std::string_view page) {
    return (dev_pages() ? dev_origin() : std::string(kPageOrigin)) + "/" + std::string(page);
}

std::vector<std::string> page_patterns() {
    std::vector<std::string> patterns{std::string(kPageOrigin) + "/*"};
    if (dev_pages()) patterns.push_back(dev_origin() + "/*");
    return patterns;
}

std::string new_invoke_key() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without randomness there is no key worth the name: never run
            // the bridge with a guessable one.
            std::abort();
        }
        filled += static_cast<std::size_t>(n);
    }
    return utils::hex(bytes);
}

std::string bridge_script(std::string_view invoke_key, std::string_view window_label) {
    std::string script(kScript);
    replace_once(script, "__KEY__", nlohmann::json(std::string(invoke_key)).dump());
    replace_once(script, "__LABEL__",
                 nlohmann::json(std::string(window_label))
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return script;
}

std::expected<PageCall, std::string> read_page_call(std::string_view message,
                                                    std::string_view invoke_key) {
    nlohmann::json value = nlohmann::json::parse(message, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::unexpected("the message is not a bridge call");
    }
    const auto key = value.find("key");
    if (key == value.end() || !key->is_string()) {
        return std::unexpected("the call carries no invoke key");
    }
    const auto& sent = key->get_ref<const std::string&>();
    if (sent.size() != invoke_key.size() ||
        CRYPTO_memcmp(sent.data(), invoke_key.data(), invoke_key.size()) != 0) {
        return std::unexpected("the call carries another invoke key");
    }
    const auto id = value.find("id");
    const auto cmd = value.find("cmd");
    if (id == value.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > kMaxSafeInteger ||
        cmd == value.end() || !cmd->is_string()) {
        return std::unexpected("the call has no id or command name");
    }
    PageCall call;
    call.id = id->get<std::uint64_t>();
    call.command = cmd->get<std::string>();
    if (const auto bytes = value.find("bytes"); bytes != value.end()) {
        std::optional<std::string> decoded;
        if (bytes->is_string()) decoded = base64_decode(bytes->get_ref<const std::string&>());
        if (!decoded) return std::unexpected("the call's bytes are not base64");
        call.body = std::vector<std::uint8_t>(decoded->begin(), decoded->end());
    } else if (const auto args = value.find("args"); args != value.end()) {
        call.body = std::move(*args);
    } else {
        call.body = nlohmann::json::object();
    }
    return call;
}

PageAnswer page_answer(std::uint64_t id, ipc::Answer answer) {
    return std::visit(
        [id](auto&& a) -> PageAnswer {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, ipc::AnswerJson>) {
                return {id, "json", std::move(a.text)};
            } else if constexpr (std::is_same_v<A, ipc::AnswerBytes>) {
                return {id, "bytes",
                        base64_encode(std::string_view(reinterpret_cast<const char*>(a.bytes.data()),
                                                       a.bytes.size()))};
            } else {
                return {id, "error", std::move(a.text)};
            }
        },
        std::move(answer));
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" style
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = k >= 4 - pad ? 0 : alphabet_index(text[i + k]);
            if (d < 0) return std::nullopt;
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        out += static_cast<char>(v >> 16);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace tavik::platform::bridge
