// SipHash-1-3 with zero keys against Python's hash() of bytes under
// PYTHONHASHSEED=0, which is the same function (Python answers 0 for the
// empty string by a rule of its own, so that one entry comes from the
// reference algorithm instead), for every length through the tail and
// whole-word paths and every way of cutting the input into writes.

#include "utils/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace tavik::utils {
namespace {

// hash(bytes((i * 37 + 11) & 0xff for i in range(64))[:n]) % 2**64
constexpr std::array<std::uint64_t, 65> kPythonHashByLength = {
        0xd1fba762150c532cULL, 0x26144e6cff3ac45cULL, 0x52bd41de9d38aaf7ULL,
        0xa4fa623f1c3d8f91ULL, 0x33bce358c2baa9b2ULL, 0x3e7c050f956de4d6ULL,
        0x10b0654a400278b1ULL, 0xdf736fc88c20792aULL, 0x13c8df4ec019b503ULL,
        0xdfb5eb7cc3223b49ULL, 0x20aded9861e58ff1ULL, 0x60c42a6c0dfe371aULL,
        0xe15d7193b9e32b33ULL, 0x4df179531373eff2ULL, 0x10a40dec9c0adf99ULL,
        0xbeba3cf576457485ULL, 0x610125500b21b982ULL, 0xfa02bdcf2ab24ba9ULL,
        0xc6050cabd13e9a25ULL, 0x221cb23c4bc12104ULL, 0x4bfd364cd0ffa5abULL,
        0xb883d30dbce2f400ULL, 0xd337c7f921663ecaULL, 0x531d14b303e627fdULL,
        0xeae603e6e35f8680ULL, 0x99e2f9307356e9c3ULL, 0xf18d53756f411c76ULL,
        0x4f7e9e7fb2b88d61ULL, 0xc47a894b24cadda6ULL, 0xf13af8ab053ebdbeULL,
        0xec3ffa26fae9678eULL, 0xde72d3f45318baf4ULL, 0x087c22acb367534fULL,
        0x7073225da5a0c159ULL, 0xf4d86019bc323da8ULL, 0xbcb3a6c292d2c5abULL,
        0xc525e621a1ae4e7dULL, 0x6669bae50bdff9f6ULL, 0x303a1da47ca0b39cULL,
        0x5a78a891d6b59b7aULL, 0x42b70d836a1c4680ULL, 0xb290d6e7cb4790baULL,
        0x8b40a827cd6673bdULL, 0xc9d65489a89389d9ULL, 0xf2f9dae266fcd4c8ULL,
        0x24e907d4fd6fd375ULL, 0xecd3c64a958276dcULL, 0x14a4a84d5aa2903fULL,
        0x7a3edf05c30c2c88ULL, 0x793bb1dfef975215ULL, 0x17efc974a63c32afULL,
        0xaf0f30a89d04c963ULL, 0x03b9e7a3d9f7f831ULL, 0xe10c461f70d12530ULL,
        0xb3918641e4895305ULL, 0x46016e1c5be06b83ULL, 0x501e7e94a86f05ffULL,
        0x8360fb09daf22847ULL, 0x04d927e8c3ad3ad5ULL, 0x43a85ab1736e98c7ULL,
        0x643bfa3b5883c214ULL, 0x1fd13f6cf9f7872dULL, 0xb294d0b98aea902eULL,
        0x539a364b1819300aULL, 0x1e7822224874b116ULL,
};

std::string siphash_test_bytes(std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
    return bytes;
}

TEST(SipHash13, MatchesPythonForEveryLengthUpTo64) {
    for (std::size_t n = 0; n <= 64; ++n) {
        const std::string bytes = siphash_test_bytes(n);
        SipHash13 whole;
        whole.write(bytes);
        EXPECT_EQ(whole.finish(), kPythonHashByLength[n]) << "length " << n;

        // Every cut into two writes, and one byte at a time: the tail that
        // waits between writes must join the next write's words correctly.
        for (std::size_t cut = 0; cut <= n; ++cut) {
            SipHash13 two;
            two.write(bytes.data(), cut);
            two.write(bytes.data() + cut, n - cut);
            ASSERT_EQ(two.finish(), kPythonHashByLength[n]) << "length " << n << " cut at " << cut;
        }
        SipHash13 bytewise;
        for (char c : bytes) bytewise.write_u8(static_cast<std::uint8_t>(c));
        EXPECT_EQ(bytewise.finish(), kPythonHashByLength[n]) << "length " << n << " byte by byte";
    }
}

TEST(SipHash13, EmptyWritesWithoutDataChangeNothing) {
    const std::string bytes = siphash_test_bytes(21);
    SipHash13 h;
    h.write(nullptr, 0);
    h.write(std::string_view());
    h.write(bytes.data(), 5);
    h.write(nullptr, 0);  // with a tail pending
    h.write(bytes.data() + 5, 11);
    h.write(std::string_view());  // right after a whole word
    h.write(bytes.data() + 16, 5);
    EXPECT_EQ(h.finish(), kPythonHashByLength[21]);
    EXPECT_EQ(SipHash13().finish(), kPythonHashByLength[0]);
}

template <class T>
T siphash_test_le_value(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<T>(value);
}

TEST(SipHash13, IntegersAreWrittenLittleEndianAtTheirOwnWidth) {
    const std::string bytes = siphash_test_bytes(15);
    SipHash13 h;
    h.write_le(siphash_test_le_value<std::uint16_t>(bytes, 0));
    h.write_le(siphash_test_le_value<std::uint64_t>(bytes, 2));
    h.write_le(siphash_test_le_value<std::int32_t>(bytes, 10));
    h.write_le(siphash_test_le_value<std::uint8_t>(bytes, 14));
    EXPECT_EQ(h.finish(), kPythonHashByLength[15]);
}

}  // namespace
}  // namespace tavik::utils
