#include "taviklang/parser/syntax_error.hpp"

#include <algorithm>
#include <cassert>

namespace taviklang::parser {
namespace {

bool is_utf8_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// a; a or b; a, b, or c
std::string enumerate_rules(const std::vector<Rule>& rules) {
    std::string out;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i > 0) {
            if (rules.size() == 2) {
                out += " or ";
            } else {
                out += i + 1 == rules.size() ? ", or " : ", ";
            }
        }
        out += rule_name(rules[i]);
    }
    return out;
}

// The line holding `position`, from the character after the previous line
// feed through its own line feed (or the end of the text). Only a line feed
// starts a line here; a carriage return stays part of it.
std::string_view line_at(std::string_view text, std::size_t position) {
    const std::size_t previous_feed =
        position == 0 ? std::string_view::npos : text.rfind('\n', position - 1);
    const std::size_t start = previous_feed == std::string_view::npos ? 0 : previous_feed + 1;
    const std::size_t next_feed = text.find('\n', position);
    const std::size_t end = next_feed == std::string_view::npos ? text.size() : next_feed + 1;
    return text.substr(start, end - start);
}

// With the position on a line break the breaks are made visible, so the caret
// has something to point at; elsewhere they are dropped.
std::string shown_line(std::string_view line, bool on_line_break) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        if (c == '\r' || c == '\n') {
            if (on_line_break) out += c == '\r' ? "\u240D" : "\u240A";
        } else {
            out += c;
        }
    }
    return out;
}

// Blanks under the first `count` characters of `line`, tabs kept so the caret
// lines up however tabs are displayed.
std::string underline_for(std::string_view line, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < line.size() && count > 0; ++i) {
        if (!is_utf8_lead(line[i])) continue;
        out += line[i] == '\t' ? '\t' : ' ';
        --count;
    }
    out += "^---";
    return out;
}

}  // namespace

LineColumn line_column(std::string_view text, std::size_t position) {
    assert(position <= text.size());
    LineColumn at;
    for (std::size_t i = 0; i < position; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && i + 1 < position && text[i + 1] == '\n')) {
            if (c == '\r') ++i;
            ++at.line;
            at.column = 1;
        } else if (is_utf8_lead(c)) {
            ++at.column;
        }
    }
    return at;
}

std::string syntax_error_message(const SyntaxFailure& failure) {
    const bool has_expected = !failure.expected.empty();
    const bool has_unexpected = !failure.unexpected.empty();
    if (has_expected && has_unexpected) {
        return "unexpected " + enumerate_rules(failure.unexpected) + "; expected " +
               enumerate_rules(failure.expected);
    }
    if (has_unexpected) return "unexpected " + enumerate_rules(failure.unexpected);
    if (has_expected) return "expected " + enumerate_rules(failure.expected);
    return "unknown parsing error";
}

std::string render_syntax_error(std::string_view text, const SyntaxFailure& failure) {
    const std::size_t position = std::min(failure.position, text.size());
    const LineColumn at = line_column(text, position);
    const bool on_line_break =
        position < text.size() && (text[position] == '\n' || text[position] == '\r');
    const std::string line = shown_line(line_at(text, position), on_line_break);
    const std::string line_number = std::to_string(at.line);
    const std::string gutter(line_number.size(), ' ');

    std::string out;
    out += gutter + "--> " + line_number + ":" + std::to_string(at.column) + "\n";
    out += gutter + " |\n";
    out += line_number + " | " + line + "\n";
    out += gutter + " | " + underline_for(line, at.column - 1) + "\n";
    out += gutter + " |\n";
    out += gutter + " = " + syntax_error_message(failure);
    return out;
}

}  // namespace taviklang::parser
