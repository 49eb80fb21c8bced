#include "caption/text_normalize.hpp"

#include <gtest/gtest.h>

#include "utils/json/detail/utf8.hpp"

namespace tavik::caption {
namespace {

std::string utf8(std::initializer_list<std::uint32_t> codes) {
    std::string out;
    for (auto c : codes) json::detail::append_utf8(out, c);
    return out;
}

TEST(ComposeHangul, ComposesOnlyConjoiningJamo) {
    const std::pair<std::string, std::string> cases[] = {
        {utf8({0x1100, 0x1161}), utf8({0xAC00})},
        {utf8({0x1100, 0x1161, 0x11A8}), utf8({0xAC01})},
        {utf8({0xAC00, 0x11A8}), utf8({0xAC01})},
        {utf8({0xAC01, 0x11A8}), utf8({0xAC01, 0x11A8})},
        {utf8({0x1100, 'A'}), utf8({0x1100, 'A'})},
        {utf8({0x1100, 0x1161, 0x1100, 0x1161}), utf8({0xAC00, 0xAC00})},
        {utf8({0x1112, 0x1175, 0x11C2}), utf8({0xD7A3})},
        {utf8({'e', 0x0301, 0x1100}), utf8({'e', 0x0301, 0x1100})},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(compose_hangul_nfc(in), out);
}

TEST(ComposeHangul, PushScalarFallsBackOnNonScalars) {
    std::string out;
    push_scalar(out, 0xD800, 'x');
    push_scalar(out, 0x110000, 'y');
    push_scalar(out, 0xAC00, 'z');
    EXPECT_EQ(out, "xy" + utf8({0xAC00}));
}

}  // namespace
}  // namespace tavik::caption
