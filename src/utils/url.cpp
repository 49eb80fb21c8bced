#include "utils/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <unicode/uidna.h>

namespace tavik::utils {

namespace {

using Parsed = std::expected<Url, std::string>;

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// --- Percent-encoding -----------------------------------------------------------

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    if (set == EncodeSet::C0) return false;
    if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::Query) return query;
    if (set == EncodeSet::SpecialQuery) return query || c == '\'';
    const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::Path) return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}

void encode_into(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
}

std::string encode(std::string_view text, EncodeSet set) {
    std::string out;
    encode_into(out, text, set);
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// --- Hosts --------------------------------------------------------------------------

// One IPv4 part: decimal, 0x-hexadecimal or 0-octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // already too large; stay bounded
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return std::ranges::all_of(last.substr(2), [](char c) { return hex_value(c) >= 0; });
    }
    return false;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = ipv4_number(part);
        if (!number) return fail("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out.push_back('.');
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

std::expected<std::string, std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> pieces{};
    int index = 0;
    int compress = -1;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
    const auto invalid = [] { return fail("invalid IPv6 address"); };
    if (at(i) == ':') {
        if (at(i + 1) != ':') return invalid();
        i += 2;
        compress = ++index;
    }
    while (i < input.size()) {
        if (index == 8) return invalid();
        if (at(i) == ':') {
            if (compress != -1) return invalid();
            ++i;
            compress = ++index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && hex_value(at(i)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
            ++i;
            ++length;
        }
        if (at(i) == '.') {
            if (length == 0) return invalid();
            i -= static_cast<std::size_t>(length);
            if (index > 6) return invalid();
            int seen = 0;
            while (i < input.size()) {
                int part = -1;
                if (seen > 0) {
                    if (at(i) == '.' && seen < 4) {
                        ++i;
                    } else {
                        return invalid();
                    }
                }
                if (!is_digit(at(i))) return invalid();
                while (is_digit(at(i))) {
                    const int digit = at(i) - '0';
                    if (part == -1) {
                        part = digit;
                    } else if (part == 0) {
                        return invalid();
                    } else {
                        part = part * 10 + digit;
                    }
                    if (part > 255) return invalid();
                    ++i;
                }
                pieces[static_cast<std::size_t>(index)] =
                    static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(index)] * 0x100 + part);
                ++seen;
                if (seen == 2 || seen == 4) ++index;
            }
            if (seen != 4) return invalid();
            break;
        }
        if (at(i) == ':') {
            ++i;
            if (i >= input.size()) return invalid();
        } else if (i < input.size()) {
            return invalid();
        }
        pieces[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(value);
        ++index;
    }
    if (compress != -1) {
        int swaps = index - compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(pieces[static_cast<std::size_t>(index)],
                      pieces[static_cast<std::size_t>(compress + swaps - 1)]);
            --index;
            --swaps;
        }
    } else if (index != 8) {
        return invalid();
    }
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1;
    int best_length = 1;
    for (int k = 0; k < 8;) {
        if (pieces[static_cast<std::size_t>(k)] != 0) {
            ++k;
            continue;
        }
        int end = k;
        while (end < 8 && pieces[static_cast<std::size_t>(end)] == 0) ++end;
        if (end - k > best_length) {
            best = k;
            best_length = end - k;
        }
        k = end;
    }
    std::string out = "[";
    for (int k = 0; k < 8; ++k) {
        if (k == best) {
            out += k == 0 ? "::" : ":";
            k += best_length - 1;
            continue;
        }
        char buffer[8];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, pieces[static_cast<std::size_t>(k)], 16);
        out.append(buffer, end);
        if (k != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

bool forbidden_domain_char(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
        case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// The host of a special URL.
std::expected<std::string, std::string> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return fail("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    const std::string decoded = percent_decode(input);
    std::string domain;
    if (std::ranges::all_of(decoded, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        domain.reserve(decoded.size());
        for (char c : decoded) domain.push_back(to_lower(c));
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                                      &status);
        if (U_FAILURE(status)) return fail("invalid international domain name");
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        std::string out(decoded.size() * 4 + 64, '\0');
        const int32_t length = uidna_nameToASCII_UTF8(idna, decoded.data(), static_cast<int32_t>(decoded.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        uidna_close(idna);
        // Labels longer than DNS allows are fine in a URL; every other
        // finding makes the name invalid.
        const std::uint32_t errors = info.errors & ~static_cast<std::uint32_t>(
            UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
            UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
        if (U_FAILURE(status) || errors != 0) return fail("invalid international domain name");
        out.resize(static_cast<std::size_t>(length));
        domain = std::move(out);
    }
    if (domain.empty()) return fail("empty host");
    if (std::ranges::any_of(domain, [](char c) { return forbidden_domain_char(static_cast<unsigned char>(c)); })) {
        return fail("invalid domain character");
    }
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

// --- Paths ----------------------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string lower;
    for (char c : s) lower.push_back(to_lower(c));
    return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool is_separator(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Appends the segments of `text` (a path without its leading separator) to
// `path`, resolving "." and "..".
void parse_path(std::vector<std::string>& path, std::string_view text, bool special) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < text.size() && !is_separator(text[end], special)) ++end;
        const std::string_view segment = text.substr(start, end - start);
        const bool slash_follows = end < text.size();
        if (double_dot(segment)) {
            if (!path.empty()) path.pop_back();
            if (!slash_follows) path.emplace_back();
        } else if (single_dot(segment)) {
            if (!slash_follows) path.emplace_back();
        } else {
            path.push_back(encode(segment, EncodeSet::Path));
        }
        if (!slash_follows) break;
        start = end + 1;
    }
}

// Reads the path, query and fragment that follow the authority (or a path
// of a relative reference): `text` starts at the path.
void parse_rest(Url& url, std::string_view text, bool path_from_base) {
    const bool special = url.special();
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = encode(text.substr(hash + 1), EncodeSet::Fragment);
        text = text.substr(0, hash);
    } else {
        url.fragment.reset();
    }
    const std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        url.query = encode(text.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        text = text.substr(0, question);
    } else {
        url.query.reset();
    }
    if (!path_from_base) url.path.clear();
    if (!text.empty() && is_separator(text.front(), special)) text.remove_prefix(1);
    parse_path(url.path, text, special);
}

// "user:pass@host:port" of a special URL, then the rest.
Parsed parse_authority(Url url, std::string_view text) {
    const bool special = url.special();
    std::size_t end = 0;
    while (end < text.size() && !is_separator(text[end], special) && text[end] != '?' && text[end] != '#') ++end;
    std::string_view authority = text.substr(0, end);
    const std::string_view rest = text.substr(end);

    url.username.clear();
    url.password.clear();
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority = authority.substr(at + 1);
        if (authority.empty()) return fail("empty host");
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            host_text = authority.substr(0, i);
            port_text = authority.substr(i + 1);
            break;
        }
    }

    if (url.scheme == "file") {
        // A file URL has no credentials or port: its whole authority is the host.
        const std::string_view whole = text.substr(0, end);
        if (whole.empty()) {
            url.host = "";
        } else {
            auto host = parse_host(whole);
            if (!host) return std::unexpected(host.error());
            url.host = *host == "localhost" ? "" : *host;
        }
        url.username.clear();
        url.password.clear();
        url.port.reset();
    } else {
        if (host_text.empty()) return fail("empty host");
        auto host = parse_host(host_text);
        if (!host) return std::unexpected(host.error());
        url.host = std::move(*host);
        url.port.reset();
        if (!port_text.empty()) {
            if (!std::ranges::all_of(port_text, is_digit)) return fail("invalid port number");
            std::uint32_t port = 0;
            for (char c : port_text) {
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return fail("invalid port number");
            }
            if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
        }
    }
    parse_rest(url, rest, false);
    return url;
}

Url base_authority(const Url& base) {
    Url url;
    url.scheme = base.scheme;
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
    return url;
}

// A reference resolved against a base of the same special scheme.
Parsed parse_relative(std::string_view text, const Url& base) {
    const bool special = base.special();
    if (text.empty()) {
        Url url = base;
        url.fragment.reset();
        return url;
    }
    if (is_separator(text[0], special)) {
        if (text.size() > 1 && is_separator(text[1], special)) {
            std::size_t skip = 2;
            if (base.scheme != "file") {
                while (skip < text.size() && is_separator(text[skip], special)) ++skip;
            }
            return parse_authority(base_authority(base), text.substr(skip));
        }
        Url url = base_authority(base);
        parse_rest(url, text, false);
        return url;
    }
    Url url = base_authority(base);
    url.path = base.path;
    if (text[0] == '?' || text[0] == '#') {
        if (text[0] == '#') {
            url.query = base.query;
            url.fragment = encode(text.substr(1), EncodeSet::Fragment);
            return url;
        }
        const std::size_t hash = text.find('#');
        url.query = encode(text.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                           special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        if (hash != std::string_view::npos) url.fragment = encode(text.substr(hash + 1), EncodeSet::Fragment);
        return url;
    }
    if (!url.path.empty()) url.path.pop_back();
    parse_rest(url, text, true);
    return url;
}

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

std::string Url::pathname() const {
    if (opaque) return *opaque;
    std::string out;
    for (const std::string& segment : path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (opaque) return out + *opaque;
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out.push_back('@');
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Parsed parse_url(std::string_view input, const Url* base) {
    // Leading and trailing controls and blanks go; tabs and line breaks
    // anywhere are ignored.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    std::string_view text = cleaned;

    std::string scheme;
    if (!text.empty() && is_alpha(text.front())) {
        std::size_t i = 1;
        while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' ||
                                   text[i] == '.')) {
            ++i;
        }
        if (i < text.size() && text[i] == ':') {
            for (std::size_t k = 0; k < i; ++k) scheme.push_back(to_lower(text[k]));
            text.remove_prefix(i + 1);
        }
    }

    if (scheme.empty()) {
        if (base == nullptr) return fail("relative URL without a base");
        if (!base->special()) return fail("relative URL with a cannot-be-a-base base");
        return parse_relative(text, *base);
    }

    if (!special_scheme(scheme)) {
        Url url;
        url.scheme = std::move(scheme);
        url.opaque = encode(text, EncodeSet::C0);
        return url;
    }

    Url url;
    url.scheme = scheme;
    const bool starts_with_separator = !text.empty() && is_separator(text[0], true);
    if (scheme == "file") {
        if (text.size() >= 2 && starts_with_separator && is_separator(text[1], true)) {
            return parse_authority(std::move(url), text.substr(2));
        }
        if (base != nullptr && base->scheme == "file") return parse_relative(text, *base);
        url.host = "";
        parse_rest(url, text, false);
        return url;
    }
    // Against a base of the same scheme, only "//" starts an authority.
    if (base != nullptr && base->scheme == scheme && !text.starts_with("//")) return parse_relative(text, *base);
    std::size_t skip = 0;
    while (skip < text.size() && is_separator(text[skip], true)) ++skip;
    return parse_authority(std::move(url), text.substr(skip));
}

std::expected<std::filesystem::path, std::string> file_url_to_path(const Url& url) {
    if (url.scheme != "file") return fail("not a file URL");
    if (url.host && !url.host->empty()) return fail("a file URL with a host names no local path");
    std::string path;
    for (const std::string& segment : url.path) {
        path.push_back('/');
        path += percent_decode(segment);
    }
    if (path.empty()) path = "/";
    return std::filesystem::path(path);
}

std::expected<Url, std::string> file_url_from_path(const std::filesystem::path& path) {
    if (!path.is_absolute()) return fail("not an absolute path");
    Url url;
    url.scheme = "file";
    url.host = "";
    std::string_view text = path.native();
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view segment = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        std::string encoded;
        for (char ch : segment) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '%' || c == '\\' || in_set(c, EncodeSet::Path)) {
                static constexpr char kHex[] = "0123456789ABCDEF";
                encoded.push_back('%');
                encoded.push_back(kHex[c >> 4]);
                encoded.push_back(kHex[c & 0xF]);
            } else {
                encoded.push_back(ch);
            }
        }
        url.path.push_back(std::move(encoded));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return url;
}

}  // namespace tavik::utils
