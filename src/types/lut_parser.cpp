#include "types/lut_parser.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "utils/json/detail/utf8.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::lut_parser {

namespace {

// Length of the white-space character that starts at `i`, or 0. The text is
// valid UTF-8; the set is Unicode's White_Space property.
inline std::size_t space_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c > ' ' && c < 0x80) return 0;  // the common case: printable ASCII
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    const std::size_t left = s.size() - i;
    if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (left < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        const unsigned char d = b(2);
        if (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000–200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character that ends right before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
        const std::size_t start = end - n;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;  // continuation byte
        return space_at(s.substr(0, end), start) == n ? n : 0;
    }
    return 0;
}

TavikError at_line(std::uint64_t line, std::string_view detail) {
    if (line == 0) return TavikError::io(fmt::format("LUT parse error: {}", detail));
    return TavikError::io(fmt::format("LUT parse error at line {}: {}", line, detail));
}


// Decimal exponent of the leading digit of a literal of the float grammar
// (digits, optional point, optional exponent), for telling overflow from
// underflow once the float conversion reports a range error.
long long magnitude_of(std::string_view digits) {
    long long exponent = 0;
    std::size_t e = digits.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view ex = digits.substr(e + 1);
        const bool negative = !ex.empty() && ex[0] == '-';
        if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
        for (char c : ex) {
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
        }
        if (negative) exponent = -exponent;
        digits = digits.substr(0, e);
    }
    const std::size_t point = std::min(digits.find('.'), digits.size());
    const std::size_t first = digits.find_first_not_of("0.");
    if (first == std::string_view::npos) return 0;
    const long long position =
        first < point ? static_cast<long long>(point - first - 1)
                      : -static_cast<long long>(first - point);
    return exponent + position;
}

enum class FloatParse { ok, not_a_float };

// The float grammar: optional sign, then inf / infinity / nan in any case, or
// digits with at most one point and at least one digit, then an optional
// exponent. Rounded once, to the nearest float; beyond the float range the
// value becomes infinite, below it zero.
FloatParse parse_float(std::string_view token, float& out) {
    bool negative = false;
    std::string_view body = token;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (!body.empty() && !(body[0] >= '0' && body[0] <= '9') && body[0] != '.') {
        if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
            out = negative ? -INFINITY : INFINITY;
            return FloatParse::ok;
        }
        if (ascii_iequals(body, "nan")) {
            out = NAN;
            return FloatParse::ok;
        }
        return FloatParse::not_a_float;
    }
    // What is left starts with a digit or a point: std::from_chars' general
    // form is then exactly the decimal grammar (it never takes a sign, a
    // hexadecimal form or a word here), so it checks and converts at once.
    float value = 0.0F;
    const char* last = body.data() + body.size();
    const auto [end, ec] = std::from_chars(body.data(), last, value, std::chars_format::general);
    if (end != last) return FloatParse::not_a_float;
    if (ec == std::errc::result_out_of_range) {
        value = magnitude_of(body) >= 0 ? INFINITY : 0.0F;
    } else if (ec != std::errc{}) {
        return FloatParse::not_a_float;
    }
    out = negative ? -value : value;
    return FloatParse::ok;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

}  // namespace

// ---- text pieces ----------------------------------------------------------------

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::string_view title_value(std::string_view rest) {
    std::string_view value = trim(rest);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return trim(value);
}

std::optional<std::uint32_t> parse_size_value(std::string_view text, std::string_view& reason) {
    if (text.empty()) {
        reason = "cannot parse integer from empty string";
        return std::nullopt;
    }
    std::string_view digits = text;
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) {
        reason = "invalid digit found in string";
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            reason = "invalid digit found in string";
            return std::nullopt;
        }
        if (value > (UINT32_MAX - static_cast<std::uint32_t>(c - '0')) / 10) {
            reason = "number too large to fit in target type";
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

bool LineReader::fill() {
    begin_ = 0;
    end_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = os_error_text(errno);
            return false;
        }
        if (n == 0) eof_ = true;
        end_ = static_cast<std::size_t>(n);
        return true;
    }
}

LineReader::Status LineReader::next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (begin_ == end_) {
            if (eof_) break;
            if (!fill()) return Status::error;
            if (eof_) break;
        }
        any = true;
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const void* newline = std::memchr(start, '\n', available);
        const std::size_t take =
            newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) : available;
        if (line.size() + take > kMaxLineBytes) {
            error_ = fmt::format("line longer than {} bytes", kMaxLineBytes);
            return Status::error;
        }
        line.append(start, take);
        begin_ += take;
        if (newline) {
            ++begin_;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
    }
    if (!any) return Status::end;
    if (!json::detail::valid_utf8(line)) {
        error_ = "stream did not contain valid UTF-8";
        return Status::error;
    }
    return Status::line;
}

// ---- the full reader ----------------------------------------------------------------

std::optional<std::string_view> Tokens::next() {
    std::size_t i = 0;
    while (i < rest_.size()) {
        const std::size_t n = space_at(rest_, i);
        if (n == 0) break;
        i += n;
    }
    if (i == rest_.size()) {
        rest_ = {};
        return std::nullopt;
    }
    std::size_t end = i;
    while (end < rest_.size()) {
        const auto c = static_cast<unsigned char>(rest_[end]);
        if ((c > ' ' && c < 0x80) || space_at(rest_, end) == 0) {
            ++end;
        } else {
            break;
        }
    }
    const std::string_view token = rest_.substr(i, end - i);
    rest_.remove_prefix(end);
    return token;
}

Result<float> next_finite(std::uint64_t line, Tokens& tokens, char label) {
    const std::optional<std::string_view> token = tokens.next();
    if (!token) return std::unexpected(at_line(line, fmt::format("missing {} component", label)));
    float value = 0.0F;
    if (parse_float(*token, value) != FloatParse::ok) {
        return std::unexpected(
            at_line(line, fmt::format("{} not a float ({}): invalid float literal", label, *token)));
    }
    if (!std::isfinite(value)) {
        return std::unexpected(at_line(line, fmt::format("{} is not finite: {}", label, *token)));
    }
    return value;
}

Result<Rgb> parse_triple(std::uint64_t line, std::string_view text) {
    Tokens tokens(text);
    Rgb out{};
    constexpr char kLabels[3] = {'R', 'G', 'B'};
    for (int i = 0; i < 3; ++i) {
        auto v = next_finite(line, tokens, kLabels[i]);
        if (!v) return std::unexpected(std::move(v.error()));
        out[static_cast<std::size_t>(i)] = *v;
    }
    if (tokens.next()) {
        return std::unexpected(at_line(line, "expected exactly three floats per data row"));
    }
    return out;
}

Result<std::uint32_t> parse_size(std::uint64_t line, std::string_view text, std::uint32_t maximum) {
    std::string_view reason;
    const std::optional<std::uint32_t> size = parse_size_value(trim(text), reason);
    if (!size) {
        return std::unexpected(
            at_line(line, fmt::format("expected size as positive integer: {}", reason)));
    }
    if (*size == 0) return std::unexpected(at_line(line, "LUT size must be at least 1"));
    if (*size > maximum) {
        return std::unexpected(
            at_line(line, fmt::format("LUT size {} exceeds maximum {}", *size, maximum)));
    }
    return *size;
}

namespace {

struct ParseState {
    std::size_t max_stored_rows = kMaxStoredRows;
    // No file holds more rows than this: a row takes at least six bytes
    // ("0 0 0" and its line break), the last one five.
    std::uint64_t rows_the_file_can_hold = 0;
    std::vector<Rgb> rows;
    std::uint64_t row_count = 0;  // also the rows beyond kMaxStoredRows
    std::optional<std::string> title;
    std::optional<std::uint32_t> size;
    LutDomain domain;
    bool seen_1d = false;
    bool seen_3d = false;
    std::optional<types::LutDimension> dimension;
    std::uint64_t line = 0;

    void set_size(std::uint32_t value, types::LutDimension dim) {
        size = value;
        dimension = dim;
        const std::uint64_t expected = dim == types::LutDimension::OneD
                                           ? value
                                           : std::uint64_t{value} * value * value;
        // Reserved once so that a large table is not copied while it grows,
        // but never beyond what the file's bytes can hold: a size line alone
        // must not cost the memory of the table it announces. Past the
        // reservation rows are stored as they arrive, up to the bound.
        const std::uint64_t wanted =
            std::min({expected, std::uint64_t{max_stored_rows}, rows_the_file_can_hold});
        if (rows.empty() && wanted > 0) rows.reserve(static_cast<std::size_t>(wanted));
    }
};

Result<void> read_line(ParseState& state, std::string_view raw) {
    std::string_view text = raw.substr(0, raw.find('#'));
    text = trim(text);
    if (text.empty()) return {};
    const std::uint64_t n = state.line;
    if (starts_with(text, "TITLE")) {
        const std::string_view value = title_value(text.substr(5));
        if (value.empty()) {
            state.title.reset();
        } else {
            state.title = std::string(value);
        }
    } else if (starts_with(text, "LUT_1D_SIZE")) {
        auto size = parse_size(n, text.substr(11), kMax1dSize);
        if (!size) return std::unexpected(std::move(size.error()));
        if (state.seen_3d) {
            return std::unexpected(
                at_line(n, "LUT_1D_SIZE after LUT_3D_SIZE \u2014 Resolve variant unsupported"));
        }
        state.set_size(*size, types::LutDimension::OneD);
        state.seen_1d = true;
    } else if (starts_with(text, "LUT_3D_SIZE")) {
        auto size = parse_size(n, text.substr(11), kMax3dSize);
        if (!size) return std::unexpected(std::move(size.error()));
        if (state.seen_1d) {
            return std::unexpected(
                at_line(n, "LUT_3D_SIZE after LUT_1D_SIZE \u2014 Resolve variant unsupported"));
        }
        state.set_size(*size, types::LutDimension::ThreeD);
        state.seen_3d = true;
    } else if (starts_with(text, "DOMAIN_MIN")) {
        auto triple = parse_triple(n, text.substr(10));
        if (!triple) return std::unexpected(std::move(triple.error()));
        state.domain.min = *triple;
    } else if (starts_with(text, "DOMAIN_MAX")) {
        auto triple = parse_triple(n, text.substr(10));
        if (!triple) return std::unexpected(std::move(triple.error()));
        state.domain.max = *triple;
    } else {
        auto triple = parse_triple(n, text);
        if (!triple) return std::unexpected(std::move(triple.error()));
        if (state.rows.size() < state.max_stored_rows) state.rows.push_back(*triple);
        ++state.row_count;
    }
    return {};
}

}  // namespace

Result<ParsedCubeLut> parse_cube_full(const std::filesystem::path& path) {
    return detail::parse_cube_full(path, kMaxStoredRows);
}

Result<ParsedCubeLut> check_cube_full(const std::filesystem::path& path) {
    return detail::parse_cube_full(path, 0);
}

Result<ParsedCubeLut> detail::parse_cube_full(const std::filesystem::path& path,
                                              std::size_t max_stored_rows) {
    const std::string shown = path.string();
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(
            TavikError::io(fmt::format("failed to open {}: {}", shown, os_error_text(errno))));
    }
    ParseState state;
    state.max_stored_rows = max_stored_rows;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        state.rows_the_file_can_hold = (static_cast<std::uint64_t>(info.st_size) + 1) / 6;
    }
    LineReader lines(fd.get());
    std::string line;
    for (;;) {
        const LineReader::Status status = lines.next(line);
        if (status == LineReader::Status::end) break;
        ++state.line;
        if (status == LineReader::Status::error) {
            return std::unexpected(
                TavikError::io(fmt::format("read error at line {}: {}", state.line, lines.error())));
        }
        if (auto ok = read_line(state, line); !ok) return std::unexpected(std::move(ok.error()));
    }

    if (!state.size) {
        return std::unexpected(at_line(0, "no LUT_1D_SIZE or LUT_3D_SIZE directive found"));
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (!(state.domain.min[axis] < state.domain.max[axis])) {
            return std::unexpected(
                at_line(0, "DOMAIN_MIN must be strictly less than DOMAIN_MAX on every axis"));
        }
    }
    const std::uint64_t size = *state.size;
    const std::uint64_t expected =
        *state.dimension == types::LutDimension::OneD ? size : size * size * size;
    if (state.row_count != expected) {
        return std::unexpected(TavikError::io(
            fmt::format("{}: expected {} data rows for {} size={}, got {}", shown, expected,
                        types::debug_name(*state.dimension), size, state.row_count)));
    }
    ParsedCubeLut out;
    out.table = std::move(state.rows);
    out.title = std::move(state.title);
    out.domain = state.domain;
    out.size = *state.size;
    out.dimension = *state.dimension;
    out.variant = CubeVariant::Plain;
    return out;
}

}  // namespace tavik::commands::lut_parser
