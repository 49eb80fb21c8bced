#pragma once
// The full `.cube` reader: every line and every data row is checked and the
// whole table returned. The render compiler and the export decide with it
// whether a LUT file is usable.
//
// Files come from the page, from project grades and from exports, so the
// reader is bounded: it streams through a fixed buffer, refuses any line
// longer than kMaxLineBytes, and stores at most kMaxStoredRows data rows
// (the largest table a size line allows), only counting any further rows so
// that the row-count refusal still names the exact number.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "types/lut.hpp"

namespace tavik::commands::lut_parser {

inline constexpr std::uint32_t kMax1dSize = 65536;
inline constexpr std::uint32_t kMax3dSize = 256;
inline constexpr std::size_t kMaxStoredRows = std::size_t{kMax3dSize} * kMax3dSize * kMax3dSize;

using Rgb = std::array<float, 3>;

struct LutDomain {
    Rgb min{0.0F, 0.0F, 0.0F};
    Rgb max{1.0F, 1.0F, 1.0F};
    friend bool operator==(const LutDomain&, const LutDomain&) = default;
};

// The dialect of a file; only the plain form is accepted.
enum class CubeVariant : std::uint8_t { Plain };

struct ParsedCubeLut {
    std::vector<Rgb> table;  // file order, untouched
    std::optional<std::string> title;
    LutDomain domain;
    std::uint32_t size = 0;
    types::LutDimension dimension = types::LutDimension::ThreeD;
    CubeVariant variant = CubeVariant::Plain;
};

// Every failure is TavikError Io with the texts of the format's table.
Result<ParsedCubeLut> parse_cube_full(const std::filesystem::path& path);
// The same reading and the same verdict, keeping no row (`table` is empty):
// for a caller that only asks whether the file is usable.
Result<ParsedCubeLut> check_cube_full(const std::filesystem::path& path);

namespace detail {
// parse_cube_full storing at most `max_stored_rows` rows, so that tests can
// reach the bound with a small file.
Result<ParsedCubeLut> parse_cube_full(const std::filesystem::path& path,
                                      std::size_t max_stored_rows);
}  // namespace detail

// The pieces of a line; `line` is the 1-based physical line number, used in
// the "LUT parse error at line …" form of the failures.
Result<std::uint32_t> parse_size(std::uint64_t line, std::string_view text, std::uint32_t maximum);
Result<Rgb> parse_triple(std::uint64_t line, std::string_view text);

// Whitespace-separated tokens of a text, taken one at a time.
class Tokens {
public:
    explicit Tokens(std::string_view text) : rest_(text) {}
    std::optional<std::string_view> next();

private:
    std::string_view rest_;
};

// Takes the next token as one finite 32-bit float; `label` is R, G or B.
Result<float> next_finite(std::uint64_t line, Tokens& tokens, char label);

// ---- Text pieces shared with the header reader ------------------------------

inline constexpr std::size_t kReadBufferBytes = 8 * 1024;
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// Lines of a file ending at "\n" (a "\r" right before it dropped), read
// through a kReadBufferBytes buffer. A line must be UTF-8 and at most
// kMaxLineBytes long.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    enum class Status { line, end, error };
    // On Status::error, error() tells why ("stream did not contain valid
    // UTF-8", the system's text, or the length refusal).
    Status next(std::string& line);
    const std::string& error() const { return error_; }

private:
    bool fill();

    int fd_;
    std::array<char, kReadBufferBytes> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::string error_;
};

// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim(std::string_view text);

// The value of a TITLE line: trimmed, double quotes at either end removed
// (any number of them), trimmed again.
std::string_view title_value(std::string_view rest);

// A size by its grammar: an optional "+", then ASCII digits only. On failure
// `reason` holds the integer parser's reason text.
std::optional<std::uint32_t> parse_size_value(std::string_view text, std::string_view& reason);

// Whether `text` equals `lower` (lower-case ASCII) in any ASCII letter case.
bool ascii_iequals(std::string_view text, std::string_view lower);

}  // namespace tavik::commands::lut_parser
