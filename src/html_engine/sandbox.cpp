#include "html_engine/sandbox.hpp"

#include <vector>

#include "graphics/graphic_template.hpp"
#include "graphics/graphic_template_local.hpp"
#include "utils/hash.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/read_file.hpp"
#include "html_composition/engine.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::html_engine_sandbox {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClipStyle =
    "<style>html:not([data-tavik-clips-timed]) [data-start] { visibility: hidden !important; }</style>";

// Runs before every script of the page: a frozen clock that only
// window.__tavikTime moves, random numbers seeded from that time, and image
// decoding that always settles.
constexpr std::string_view kPrelude = R"JS(<script data-tavik-engine-prelude>(function () {
var seed = 1;
function next() {
  seed = (seed + 0x6D2B79F5) | 0;
  var t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
var clock = 0;
var RealDate = window.Date;
var epoch = RealDate.UTC(2026, 0, 1);
function TavikDate() {
  if (!new.target) return new RealDate(epoch + clock).toString();
  if (arguments.length === 0) return new RealDate(epoch + clock);
  var args = Array.prototype.slice.call(arguments);
  return new (Function.prototype.bind.apply(RealDate, [null].concat(args)))();
}
TavikDate.prototype = RealDate.prototype;
TavikDate.now = function () { return epoch + clock; };
TavikDate.UTC = RealDate.UTC;
TavikDate.parse = RealDate.parse;
window.Date = TavikDate;
Math.random = next;
if (window.performance) window.performance.now = function () { return clock; };
if (window.crypto && window.crypto.getRandomValues) {
  window.crypto.getRandomValues = function (array) {
    for (var i = 0; i < array.length; i++) array[i] = Math.floor(next() * 4294967296);
    return array;
  };
}
window.__tavikTime = function (ms) {
  clock = ms;
  seed = (Math.round(ms) ^ 0x5BD1E995) | 0;
};
var image = window.HTMLImageElement && window.HTMLImageElement.prototype;
var ownDecode = image && image.decode;
if (ownDecode) {
  image.decode = function () {
    var img = this;
    function settled() { return img.naturalWidth > 0 ? Promise.resolve() : ownDecode.call(img); }
    if (img.complete) return settled();
    return new Promise(function (resolve) {
      function done() {
        img.removeEventListener('load', done);
        img.removeEventListener('error', done);
        resolve(settled());
      }
      img.addEventListener('load', done);
      img.addEventListener('error', done);
    });
  };
}
})();</script>)JS";

int hex_value(char c) { return utils::hex_digit_value(c); }

// Bytes of the path set are written as %XX.
bool encoded_in_path(unsigned char c) {
    if (c < 0x20 || c >= 0x7F) return true;
    switch (c) {
        case ' ': case '"': case '#': case '%': case '<': case '>': case '?': case '`': case '{': case '}':
            return true;
        default:
            return false;
    }
}

// The path as text with forward slashes and without a "//?/" prefix.
std::string slash_text(const fs::path& path) {
    std::string text = utils::lossy_utf8(path.native());
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (text.starts_with("//?/")) text.erase(0, 4);
    return text;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Where the head goes after a tag: the first occurrence of `open` counts
// only when a blank or '>' follows it and a '>' comes later.
std::optional<std::size_t> after_tag(std::string_view lowered, std::string_view open) {
    const std::size_t at = lowered.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t next = at + open.size();
    if (next >= lowered.size()) return std::nullopt;
    const char c = lowered[next];
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '>') return std::nullopt;
    const std::size_t close = lowered.find('>', next);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
}

std::size_t head_insertion_point(std::string_view html) {
    const std::string lowered = ascii_lowered(html);
    if (auto at = after_tag(lowered, "<head")) return *at;
    if (auto at = after_tag(lowered, "<html")) return *at;
    if (lowered.size() > 8 && lowered.starts_with("<!doctype")) {
        const std::size_t close = lowered.find('>');
        return close == std::string::npos ? 0 : close + 1;
    }
    return 0;
}

// Far above the 4 MiB a graphic is imported with, for one that grew under
// edits.
constexpr std::uintmax_t kMaxDocumentBytes = std::uintmax_t{64} << 20;

Result<std::string> read_text(const fs::path& path) {
    auto text = utils::read_text_file(path, kMaxDocumentBytes);
    if (!text) {
        const std::string display = path.string() + ": " + text.error().brief_reason();
        if (text.error().kind() == utils::ReadFileError::Kind::Io) {
            return std::unexpected(TavikError::from_io(text.error().code(), display));
        }
        return std::unexpected(TavikError::io(display));
    }
    return std::move(*text);
}

Result<fs::path> canonical_or_error(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, path.string() + ": " + ec.message()));
    return out;
}

Result<fs::path> private_cache_folder(std::string_view name) {
    auto base = utils::cache_dir();
    if (!base) return std::unexpected(base.error());
    return utils::ensure_private_dir(*base / name);
}

html_engine::RequestFilter filter_for(fs::path root, std::string document_url) {
    return std::make_shared<const std::function<bool(const std::string&)>>(
        [root = std::move(root), document_url = std::move(document_url)](const std::string& url) {
            return allows_resolved(url, root, document_url);
        });
}

}  // namespace

std::string_view clip_style() { return kClipStyle; }
std::string_view prelude_script() { return kPrelude; }

std::optional<std::string> relative_inside(std::string_view reference, const fs::path& folder) {
    if (reference.size() < 5 || ascii_lowered(reference.substr(0, 5)) != "file:") return std::nullopt;
    const auto path = file_path(reference);
    if (!path || !inside(*path, folder)) return std::nullopt;
    std::size_t skip = 0;
    const std::string root = slash_text(folder);
    for (std::size_t i = 0, start = 0; i <= root.size(); ++i) {
        if (i < root.size() && root[i] != '/') continue;
        if (i > start) ++skip;
        start = i + 1;
    }
    std::string_view rest = *path;
    for (; skip > 0 && !rest.empty(); --skip) {
        const std::size_t slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    if (rest.empty()) return std::nullopt;
    // Written as a link: each segment percent-encoded, the slashes kept.
    std::string out = file_url(fs::path("/") / std::string(rest));
    return out.substr(std::string_view("file:///").size());
}

std::string file_url(const fs::path& path) {
    const std::string text = slash_text(path);
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file:///";
    out.reserve(out.size() + rest.size());
    for (const char ch : rest) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '/' && encoded_in_path(c)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::optional<std::string> file_path(std::string_view url) {
    if (url.size() < 5) return std::nullopt;
    std::string_view rest = url.substr(5);
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::string decoded;
    decoded.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded.push_back(rest[i]);
            continue;
        }
        // A broken escape makes the whole URL unusable.
        const int a = i + 1 < rest.size() ? hex_value(rest[i + 1]) : -1;
        const int b = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
        if (a < 0 || b < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(a * 16 + b));
        i += 2;
    }
    if (!json::detail::valid_utf8(decoded)) return std::nullopt;
    std::vector<std::string_view> stack;
    std::string_view all = decoded;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != '/' && all[i] != '\\') continue;
        const std::string_view segment = all.substr(start, i - start);
        start = i + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (stack.empty()) return std::nullopt;
            stack.pop_back();
            continue;
        }
        stack.push_back(segment);
    }
    std::string out;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0) out.push_back('/');
        out += stack[i];
    }
    return out;
}

bool inside(std::string_view path_text, const fs::path& root) {
    const std::string text = slash_text(root);
    std::string_view normal = text;
    while (!normal.empty() && normal.front() == '/') normal.remove_prefix(1);
    while (!normal.empty() && normal.back() == '/') normal.remove_suffix(1);
    if (!path_text.starts_with(normal)) return false;
    return path_text.size() == normal.size() || path_text[normal.size()] == '/';
}

bool allows(std::string_view url, const fs::path& root, std::string_view document_url) {
    const std::string_view text = trimmed(url);
    if (text == "about:blank") return true;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string scheme = ascii_lowered(text.substr(0, colon));
    if (scheme == "data" || scheme == "blob") return true;
    if (scheme != "file") return false;
    const auto path = file_path(text);
    if (!path) return false;
    if (inside(*path, root)) return true;
    const auto document = file_path(document_url);
    return document && *document == *path;
}

bool allows_resolved(std::string_view url, const fs::path& root, std::string_view document_url) {
    if (!allows(url, root, document_url)) return false;
    const std::string_view text = trimmed(url);
    if (ascii_lowered(text.substr(0, text.find(':'))) != "file") return true;
    // A host part is read as a first path segment by the text rule, but the
    // browser would not load the file so named: no file URL with a host.
    std::string_view after = text.substr(text.find(':') + 1);
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    if (after.size() >= 3 && slash(after[0]) && slash(after[1]) && !slash(after[2])) return false;
    const auto path = file_path(text);
    if (!path) return false;
    // The page document itself is named by the host, not by the page.
    if (const auto document = file_path(document_url); document && *document == *path) return true;
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return false;
    // A missing tail cannot be a link; what exists of the path is resolved.
    const fs::path real = fs::weakly_canonical(fs::path("/") / *path, ec);
    if (ec) return false;
    std::string real_text = slash_text(real);
    std::string_view relative = real_text;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return inside(relative, real_root);
}

std::string sandboxed_document(std::string_view html, std::string_view base) {
    std::string head = "<base href=\"";
    for (const char c : base) {
        if (c == '"') {
            head += "%22";
        } else {
            head.push_back(c);
        }
    }
    head += "\">";
    head += kClipStyle;
    head += kPrelude;
    const std::size_t point = head_insertion_point(html);
    std::string out;
    out.reserve(html.size() + head.size());
    out.append(html.substr(0, point));
    out += head;
    out.append(html.substr(point));
    return out;
}

std::string page_file_name(const fs::path& document, std::string_view page_text) {
    utils::Blake3 hasher;
    hasher.update(utils::lossy_utf8(document.native()));
    hasher.update(page_text);
    return utils::hex(hasher.finish()).substr(0, 24) + ".html";
}

Result<fs::path> graphic_pages_dir() { return private_cache_folder("graphic_pages"); }
Result<fs::path> caption_page_dir() { return private_cache_folder("caption_page"); }

Result<fs::path> page_path(const fs::path& document, std::string_view page_text) {
    auto folder = graphic_pages_dir();
    if (!folder) return std::unexpected(folder.error());
    return *folder / page_file_name(document, page_text);
}

Result<OpenedPage> open_document(const fs::path& document, const fs::path& root) {
    auto real_root = canonical_or_error(root);
    if (!real_root) return std::unexpected(real_root.error());
    auto real_document = canonical_or_error(document);
    if (!real_document) return std::unexpected(real_document.error());
    std::string url = file_url(*real_document);
    auto filter = filter_for(*real_root, url);
    return OpenedPage{std::move(url), *real_root, std::move(filter)};
}

Result<OpenedPage> open_page(const fs::path& document) {
    auto real = canonical_or_error(document);
    if (!real) return std::unexpected(real.error());
    const fs::path folder = real->parent_path();
    if (folder.empty() || folder == *real) return std::unexpected(TavikError::io("a graphic without a folder"));
    auto text = read_text(*real);
    if (!text) return std::unexpected(text.error());
    auto migrated = graphic_template::local::migrate_generated_images(*real, *text);
    if (!migrated) return std::unexpected(TavikError::io(migrated.error().message()));
    const std::string vendored =
        graphic_template::vendor_leniently(*migrated, folder, graphic_template::fetch_blocking);
    const std::string page_text = sandboxed_document(vendored, file_url(folder) + "/");
    auto page = page_path(*real, page_text);
    if (!page) return std::unexpected(page.error());
    std::error_code ec;
    if (!fs::is_regular_file(*page, ec)) {
        // Written whole under a fresh name and renamed: a page loading
        // meanwhile never reads half a file.
        if (auto written = graphic_template::write_atomically(*page, page_text); !written) {
            return std::unexpected(TavikError::io(written.error().message()));
        }
    }
    std::string url = file_url(*page);
    auto filter = filter_for(folder, url);
    return OpenedPage{std::move(url), folder, std::move(filter)};
}

}  // namespace tavik::html_engine_sandbox
