// Shortest round-trip number text. std::to_chars finds the digits; the
// layout (plain or exponent, ".0" for integral values) is ours.

#include "utils/json/detail/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "utils/json/json_error.hpp"

namespace tavik::json::detail {
namespace {

struct Decimal {
    bool negative = false;
    char digits[32];
    int count = 0;
    int exponent = 0;  // decimal exponent of the first digit
};

// Splits to_chars' scientific output ("-2.5e-07") into digits and exponent.
template <class F>
Decimal decompose(F value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    Decimal d;
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    while (p < r.ptr && *p != 'e') {
        if (*p != '.') d.digits[d.count++] = *p;
        ++p;
    }
    // Trailing zeros carry no information in the shortest form.
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    ++p;  // 'e'
    bool neg = *p == '-';
    ++p;
    int e = 0;
    for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
    d.exponent = neg ? -e : e;
    return d;
}

// Plain notation while the number of integer digits kk lies in (low, high].
template <class Out>
void layout(Out& out, const Decimal& d, int low, int high, bool plus_sign = true) {
    if (d.negative) out.push_back('-');
    const int n = d.count;
    const int kk = d.exponent + 1;  // digits before the decimal point
    if (kk >= n && kk <= high) {
        out.append(d.digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(kk - n), '0');
        out.append(".0");
    } else if (kk > 0 && kk <= high) {
        out.append(d.digits, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(d.digits + kk, static_cast<std::size_t>(n - kk));
    } else if (kk > low && kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(d.digits, static_cast<std::size_t>(n));
    } else {
        out.push_back(d.digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(d.digits + 1, static_cast<std::size_t>(n - 1));
        }
        out.push_back('e');
        if (d.exponent < 0) {
            out.push_back('-');
        } else if (plus_sign) {
            out.push_back('+');
        }
        char buf[8];
        const auto r = std::to_chars(buf, buf + sizeof buf, std::abs(d.exponent));
        out.append(buf, r.ptr);
    }
}

}  // namespace

template <class Out>
void append_u64(Out& out, unsigned long long value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

template <class Out>
void append_i64(Out& out, long long value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

template <class Out>
void append_f64(Out& out, double value) {
    // Most document numbers are small integral values: no digit search.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        if (value == 0) {
            out.append(std::signbit(value) ? "-0.0" : "0.0");
            return;
        }
        append_i64(out, static_cast<long long>(value));
        out.append(".0");
        return;
    }
    layout(out, decompose(value), -5, 16);
}

template <class Out>
void append_canonical_f64(Out& out, double value) {
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        append_f64(out, value);
        return;
    }
    layout(out, decompose(value), -6, 21, false);
}

template <class Out>
void append_f32(Out& out, float value) {
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    // Single precision switches to exponent form sooner, as its shortest
    // digits are fewer.
    layout(out, decompose(value), -6, 13);
}

template void append_u64(std::string&, unsigned long long);
template void append_i64(std::string&, long long);
template void append_f64(std::string&, double);
template void append_canonical_f64(std::string&, double);
template void append_f32(std::string&, float);
template void append_u64(StringBuffer&, unsigned long long);
template void append_i64(StringBuffer&, long long);
template void append_f64(StringBuffer&, double);
template void append_canonical_f64(StringBuffer&, double);
template void append_f32(StringBuffer&, float);
template void append_u64(SinkBuffer&, unsigned long long);
template void append_i64(SinkBuffer&, long long);
template void append_f64(SinkBuffer&, double);
template void append_canonical_f64(SinkBuffer&, double);
template void append_f32(SinkBuffer&, float);

}  // namespace tavik::json::detail

namespace tavik::json {

std::string display_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    const detail::Decimal d = detail::decompose(value);
    std::string out;
    if (d.negative) out.push_back('-');
    const int n = d.count;
    const int kk = d.exponent + 1;
    if (kk >= n) {
        out.append(d.digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(kk - n), '0');
    } else if (kk > 0) {
        out.append(d.digits, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(d.digits + kk, static_cast<std::size_t>(n - kk));
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(d.digits, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace tavik::json
