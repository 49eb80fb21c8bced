// The canonical text written straight from records against the same text
// printed over the records' value tree: the same bytes for every codec
// feature, and the same refusals.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/utils/json/records_fixture.hpp"
#include "utils/json/canonical_text.hpp"

namespace tavik::json {
namespace {

using namespace tj;

const utils::Uuid kId = *utils::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

// A codec that writes one key twice and its keys against their order, as a
// hand-written codec may: the tree keeps the later value.
struct Twice {
    int first = 1;
    int second = 2;
};

}  // namespace

template <>
struct Codec<Twice> {
    template <class W>
    static bool write(W& w, const Twice& v) {
        w.begin_object();
        w.key("z");
        w.i64(v.first);
        w.key("a");
        w.begin_object();
        w.key("y");
        w.i64(0);
        w.key("b");
        w.null();
        w.end_object();
        w.key("z");
        w.i64(v.second);
        w.end_object();
        return true;
    }
};

namespace {

template <class T>
void expect_same_text(const T& value) {
    auto tree_text = to_canonical_json(value);
    auto direct = to_canonical_text(value);
    ASSERT_TRUE(tree_text) << tree_text.error().to_string();
    ASSERT_TRUE(direct) << direct.error().to_string();
    EXPECT_EQ(*direct, *tree_text);
}

TEST(CanonicalText, SameBytesAsTheTreeForEveryCodecFeature) {
    expect_same_text(Marker{kId, Time{1, 30}, std::nullopt, "a\"b", Color::Green, {"x", "\n"}});
    expect_same_text(Marker{kId, Time{-7, 1}, "note", std::nullopt, Color::Blue, {}});
    // Tagged variants (the tag sorts among the fields), a passthrough tree.
    expect_same_text(Nest{{Media{kId, 0.5, true}, Matte{Color::Blue, Time{-3, 2}}},
                          nlohmann::json::parse(R"({"z": [], "a": {"q": 1, "b": [true, null]}, "m": [1, {"k": 2.0}]})")});
    expect_same_text(Nest{{}, std::nullopt});
    // Floats are widened as the tree stores them; extreme integers.
    expect_same_text(Ints{255, 65535, 4294967295U, std::numeric_limits<std::uint64_t>::max(), -128, -32768,
                          std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int64_t>::min(), 0.1F,
                          1e16});
    // Map keys that need escaping, sorted by their bytes: control characters,
    // a quote and a backslash before letters, UTF-8 after them.
    expect_same_text(Settings{{{"b", 1.0}, {"\"q", 2.0}, {"\\", 3.0}, {"\x01", 4.0}, {"\xc3\xa9", 5.0}, {"A", 6.0}},
                              {0.25F, std::nullopt, 3.3F}});
    expect_same_text(std::vector<Item>{Matte{Color::Red, Time{0, 1}}, Media{kId, -0.0, false}});
    expect_same_text(Twice{});
    EXPECT_EQ(*to_canonical_text(Twice{}), R"({"a":{"b":null,"y":0},"z":2})");
}

TEST(CanonicalText, RefusesWhatTheTreeRefuses) {
    Ints bad{};
    bad.y = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(to_canonical_json(bad));
    EXPECT_FALSE(to_canonical_text(bad));
    Settings not_utf8{{{"\xff", 1.0}}, {}};
    EXPECT_FALSE(to_canonical_json(not_utf8));
    EXPECT_FALSE(to_canonical_text(not_utf8));
    Marker name{kId, Time{}, std::nullopt, "\xc3", Color::Red, {}};
    EXPECT_FALSE(to_canonical_json(name));
    EXPECT_FALSE(to_canonical_text(name));
}

}  // namespace
}  // namespace tavik::json
