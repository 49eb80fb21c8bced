// RFC 3339 date-times for the UTC date-time codec.

#include <charconv>

#include "utils/json/json.hpp"

namespace tavik::json::detail {
namespace {

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kNotEnough = "input is not enough for unique date and time";

class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool at_end() const { return i_ == s_.size(); }
    char peek() const { return s_[i_]; }
    std::size_t rest() const { return s_.size() - i_; }
    // Exactly `n` digits.
    bool digits(int n, int& out, const char*& why) {
        out = 0;
        for (int k = 0; k < n; ++k) {
            if (at_end()) {
                why = kTooShort;
                return false;
            }
            const char c = s_[i_];
            if (c < '0' || c > '9') {
                why = kInvalid;
                return false;
            }
            out = out * 10 + (c - '0');
            ++i_;
        }
        return true;
    }
    bool literal(char c, const char*& why) {
        if (at_end()) {
            why = kTooShort;
            return false;
        }
        if (s_[i_] != c) {
            why = kInvalid;
            return false;
        }
        ++i_;
        return true;
    }
    void advance() { ++i_; }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<UtcDateTime> parse_rfc3339(std::string_view text, std::string& error) {
    using namespace std::chrono;
    Cursor c(text);
    const char* why = nullptr;
    int year, month, day, hour, minute, second;
    auto fail = [&](const char* w) {
        error = w;
        return std::nullopt;
    };
    if (!c.digits(4, year, why) || !c.literal('-', why) || !c.digits(2, month, why) ||
        !c.literal('-', why) || !c.digits(2, day, why)) {
        return fail(why);
    }
    if (c.at_end()) return fail(kNotEnough);
    if (c.peek() != 'T' && c.peek() != 't' && c.peek() != ' ') return fail(kInvalid);
    c.advance();
    if (!c.digits(2, hour, why) || !c.literal(':', why) || !c.digits(2, minute, why) ||
        !c.literal(':', why) || !c.digits(2, second, why)) {
        return fail(why);
    }
    long long nanos = 0;
    if (!c.at_end() && c.peek() == '.') {
        c.advance();
        int count = 0;
        while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
            // Digits past nanoseconds are read and dropped.
            if (count < 9) nanos = nanos * 10 + (c.peek() - '0');
            ++count;
            c.advance();
        }
        if (count == 0) return fail(c.at_end() ? kTooShort : kInvalid);
        for (int k = count; k < 9; ++k) nanos *= 10;
    }
    if (c.at_end()) return fail(kTooShort);
    int offset_minutes = 0;
    const char z = c.peek();
    if (z == 'Z') {
        c.advance();
    } else if (z == '+' || z == '-') {
        c.advance();
        int oh, om;
        if (!c.digits(2, oh, why) || !c.literal(':', why) || !c.digits(2, om, why)) return fail(why);
        if (oh > 23 || om > 59) return fail(kOutOfRange);
        offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
    } else {
        return fail(kInvalid);
    }
    if (!c.at_end()) return fail(kTooLong);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return fail(kOutOfRange);
    }
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return fail(kOutOfRange);
    const sys_days date{ymd};
    // Instants outside the nanosecond clock's span cannot be held.
    if (date < sys_days{std::chrono::year{1678} / 1 / 1} ||
        date > sys_days{std::chrono::year{2261} / 12 / 31}) {
        return fail(kOutOfRange);
    }
    UtcDateTime t = time_point_cast<nanoseconds>(date) + hours{hour} + minutes{minute} +
                    seconds{second} + nanoseconds{nanos} - minutes{offset_minutes};
    return t;
}

void append_rfc3339(std::string& out, UtcDateTime value) {
    using namespace std::chrono;
    const sys_days date = floor<days>(value);
    const year_month_day ymd{date};
    long long rest = (value - date).count();  // nanoseconds into the day
    const long long nanos = rest % 1'000'000'000;
    long long secs = rest / 1'000'000'000;
    char buf[40];
    auto two = [](char* p, long long v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    const int y = static_cast<int>(ymd.year());
    buf[0] = static_cast<char>('0' + y / 1000 % 10);
    buf[1] = static_cast<char>('0' + y / 100 % 10);
    buf[2] = static_cast<char>('0' + y / 10 % 10);
    buf[3] = static_cast<char>('0' + y % 10);
    buf[4] = '-';
    two(buf + 5, static_cast<unsigned>(ymd.month()));
    buf[7] = '-';
    two(buf + 8, static_cast<unsigned>(ymd.day()));
    buf[10] = 'T';
    two(buf + 11, secs / 3600);
    buf[13] = ':';
    two(buf + 14, secs / 60 % 60);
    buf[16] = ':';
    two(buf + 17, secs % 60);
    out.append(buf, 19);
    if (nanos != 0) {
        // The fewest of 3, 6 or 9 digits that show the fraction exactly.
        int width = 9;
        long long shown = nanos;
        if (nanos % 1'000'000 == 0) {
            width = 3;
            shown = nanos / 1'000'000;
        } else if (nanos % 1'000 == 0) {
            width = 6;
            shown = nanos / 1'000;
        }
        char frac[10];
        for (int k = width - 1; k >= 0; --k) {
            frac[k] = static_cast<char>('0' + shown % 10);
            shown /= 10;
        }
        out.push_back('.');
        out.append(frac, static_cast<std::size_t>(width));
    }
    out.push_back('Z');
}

}  // namespace tavik::json::detail
