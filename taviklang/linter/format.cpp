#include "taviklang/linter/format.hpp"

#include <cstdio>

#include "taviklang/printer/printer.hpp"

namespace taviklang::linter {

std::string number_text(double value) {
    std::string out;
    printer::append_number(out, value);
    return out;
}

// glibc's printf rounds the exact binary value (ties to even), the same
// digits a correctly rounded formatter gives.
std::string fixed_text(double value, int decimals) {
    char buffer[400];  // the largest double has 309 integral digits
    const int written = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    if (written < 0) return {};
    if (static_cast<std::size_t>(written) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(written));
    std::string out(static_cast<std::size_t>(written) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.*f", decimals, value);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

namespace format_detail {

namespace {

void append_arg(std::string& out, const Arg& arg, int decimals) {
    if (const auto* text = std::get_if<std::string>(&arg.value)) {
        out += *text;
    } else if (const auto* number = std::get_if<double>(&arg.value)) {
        out += decimals < 0 ? number_text(*number) : fixed_text(*number, decimals);
    } else {
        const std::int64_t whole = std::get<std::int64_t>(arg.value);
        out += decimals < 0 ? std::to_string(whole) : fixed_text(static_cast<double>(whole), decimals);
    }
}

}  // namespace

std::string fill(std::string_view pattern, const Arg* args, std::size_t count) {
    std::string out;
    out.reserve(pattern.size() + 16 * count);
    std::size_t next = 0;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t open = pattern.find('{', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = pattern.find('}', open);
        if (close == std::string_view::npos) break;
        const std::string_view inner = pattern.substr(open + 1, close - open - 1);
        int decimals = -1;
        bool placeholder = inner.empty();
        if (inner.size() == 3 && inner[0] == ':' && inner[1] == '.' && inner[2] >= '0' && inner[2] <= '9') {
            decimals = inner[2] - '0';
            placeholder = true;
        }
        out.append(pattern.substr(at, (placeholder ? open : close + 1) - at));
        if (placeholder) {
            if (next < count) {
                append_arg(out, args[next++], decimals);
            } else {
                out.append(pattern.substr(open, close + 1 - open));
            }
        }
        at = close + 1;
    }
    out.append(pattern.substr(at));
    return out;
}

}  // namespace format_detail

std::string message(std::string_view pattern, std::initializer_list<Arg> args) {
    return format_detail::fill(pattern, args.begin(), args.size());
}

}  // namespace taviklang::linter
