// The number form against python3: repr(float) is the shortest text that
// reads back, which the form writes with the exponent expanded and without
// a trailing ".0".
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {
namespace {

TEST(NumberForm, MatchesPythonReprWithTheExponentExpanded) {
    std::mt19937_64 rng(42);
    std::vector<double> values{0.0, -0.0, 1.0, 30.0, 29.97, 1e-7, 2.5e-7, 1e16, 1e21, 5e-324, 1.7976931348623157e308};
    while (values.size() < 3000) {
        const double v = std::bit_cast<double>(rng());
        if (std::isfinite(v)) values.push_back(v);
        values.push_back(std::ldexp(static_cast<double>(rng() % 1000000) / 7.0, static_cast<int>(rng() % 120) - 60));
    }
    std::string bits;
    for (const double v : values) bits += std::to_string(std::bit_cast<std::uint64_t>(v)) + " ";
    const std::string command =
        "python3 -c \"import sys, struct, decimal\n"
        "for b in sys.argv[1:]:\n"
        "    r = format(decimal.Decimal(repr(struct.unpack('<d', struct.pack('<Q', int(b)))[0])), 'f')\n"
        "    print(r[:-2] if r.endswith('.0') else r)\" " + bits;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    std::istringstream lines(output);
    std::size_t compared = 0;
    for (std::string expected; std::getline(lines, expected); ++compared) {
        ASSERT_LT(compared, values.size());
        std::string got;
        append_number(got, values[compared]);
        ASSERT_EQ(got, expected) << "value #" << compared;
    }
    EXPECT_EQ(compared, values.size()) << "python3 did not run";
}

}  // namespace
}  // namespace taviklang::printer
