#include "taviklang/parser/letter.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace taviklang::parser {
namespace {

// python3's unicodedata as the peer: one character per code point, L for a
// letter, N for any other assigned category, ? where its (possibly older)
// Unicode version has nothing assigned.
std::string python_letter_map() {
    const char* script =
        "import sys, unicodedata as u\n"
        "sys.stdout.write(''.join('?' if u.category(chr(c)) == 'Cn' else "
        "('L' if u.category(chr(c)).startswith('L') else 'N') for c in range(0x110000)))\n";
    const std::string command = std::string("python3 -c \"") + script + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

TEST(Letter, AgreesWithPythonUnicodedata) {
    const std::string map = python_letter_map();
    ASSERT_EQ(map.size(), 0x110000u) << "python3 did not run";
    int mismatches = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (map[c] == '?') continue;
        if (is_letter(c) != (map[c] == 'L') && ++mismatches <= 10) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " python says " << map[c];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Letter, EdgesOfTheClass) {
    EXPECT_TRUE(is_letter(U'ß'));
    EXPECT_TRUE(is_letter(U'名'));
    EXPECT_TRUE(is_letter(0x02B0));  // modifier letter (Lm)
    EXPECT_FALSE(is_letter(U'_'));
    EXPECT_FALSE(is_letter(U'7'));
    EXPECT_FALSE(is_letter(0x0301));  // combining mark
    EXPECT_FALSE(is_letter(0x2160));  // roman numeral one (Nl)
    EXPECT_FALSE(is_letter(0x110000));
}

}  // namespace
}  // namespace taviklang::parser
