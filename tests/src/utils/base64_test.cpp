// The strict base64 decoder, checked against coreutils' base64.

#include "utils/base64.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace tavik::utils {
namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// A byte as an octal escape of POSIX printf.
std::string octal(unsigned char b) {
    char text[8];
    std::snprintf(text, sizeof text, "\\%03o", b);
    return text;
}

TEST(Base64Strict, DecodesWhatCoreutilsEncodes) {
    std::mt19937 random(7);
    for (std::size_t size : {0UL, 1UL, 2UL, 3UL, 4UL, 5UL, 255UL, 1000UL}) {
        std::string bytes(size, '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
        std::string escaped;
        for (unsigned char b : bytes) escaped += octal(b);
        const std::string text = run("printf '" + escaped + "' | base64 -w0");
        auto decoded = base64_decode_strict(text);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << size;
        EXPECT_EQ(base64_decoded_size(text), size);
    }
}

TEST(Base64Strict, RefusesEveryOtherText) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"QUJD\n", "invalid length 5"},
        {"QUI", "invalid length 3"},
        {"QU-D", "invalid symbol 0x2D at offset 2"},
        {"QUJD QUJD", "invalid length 9"},
        {"QUJ DQUJD===", "invalid symbol 0x20 at offset 3"},
        {"QQ=A", "invalid padding"},
        {"Q===", "invalid padding"},
        {"====", "invalid padding"},
        {"QR==", "invalid last symbol 0x52 at offset 1"},  // "QQ==" is the one text of "A"
        {"QUJ=QUJD", "invalid padding"},
        {"QUJE_w==", "invalid symbol 0x5F at offset 4"},  // the URL alphabet is not this one
    };
    for (const Case& c : cases) {
        auto decoded = base64_decode_strict(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
    EXPECT_EQ(base64_decoded_size("QQ=="), 1u);
    EXPECT_EQ(base64_decoded_size("QUI"), std::nullopt);
}

}  // namespace
}  // namespace tavik::utils
