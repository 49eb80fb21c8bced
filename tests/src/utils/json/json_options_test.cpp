// The layer's options for documents with their own rules: non-finite numbers
// written as null, fixed-length lists, the path of a failing element kept by
// the value reader (with the refused key as data), untagged choices, and
// enumerations that refuse a wrong type as "expected variant identifier".

#include <array>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "src/utils/json/records_fixture.hpp"
#include "utils/json/untagged.hpp"

namespace tavik::json::testing {

enum class Mode { Hold };
enum class Side { Left, Right };

// Either four handles or the mode "hold", with nothing saying which.
struct Pace {
    std::optional<std::array<double, 4>> handles;  // none: hold
    friend bool operator==(const Pace&, const Pace&) = default;
};

struct Point {
    std::array<double, 3> at{};
    Pace pace;
    std::vector<Strict> strict;
    friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace tavik::json::testing

template <>
struct tavik::json::Codec<tj::Mode> : tavik::json::Enum<tj::Mode, "Mode"> {
    static constexpr auto variants = names<tj::Mode>({{tj::Mode::Hold, "hold"}});
};

template <>
struct tavik::json::Codec<tj::Side> : tavik::json::Enum<tj::Side, "Side", tavik::json::identifier_expected> {
    static constexpr auto variants = names<tj::Side>({{tj::Side::Left, "left"}, {tj::Side::Right, "right"}});
};

template <>
struct tavik::json::Codec<tj::Pace> : tavik::json::Untagged<tj::Pace, "Pace"> {
    static constexpr std::size_t form_count = 2;
    static bool read_form(std::size_t i, const nlohmann::json& whole, tj::Pace& out) {
        if (i == 0) {
            auto h = from_value<std::array<double, 4>>(whole);
            if (h) out.handles = *h;
            return h.has_value();
        }
        return from_value<tj::Mode>(whole).has_value();
    }
    template <class W>
    static bool write(W& w, const tj::Pace& v) {
        if (v.handles) return Codec<std::array<double, 4>>::write(w, *v.handles);
        return Codec<tj::Mode>::write(w, tj::Mode::Hold);
    }
};

template <>
struct tavik::json::Codec<tj::Point> : tavik::json::Record<tj::Point, "Point", strict> {
    static constexpr auto fields = std::tuple{
        field<"at">(&tj::Point::at),
        field<"pace">(&tj::Point::pace),
        field<"strict">(&tj::Point::strict).with_default(),
    };
};

namespace tavik::json {
namespace {

using namespace tj;

TEST(JsonOptions, EnumerationsMayExpectAVariantIdentifier) {
    const auto text_error = [](std::string_view text) { return from_text<Side>(text).error().to_string(); };
    const auto value_error = [](const nlohmann::json& v) { return from_value<Side>(v).error().to_string(); };
    EXPECT_EQ(*from_text<Side>(R"({"right": null})"), Side::Right);
    EXPECT_EQ(*from_value<Side>(nlohmann::json::object({{"left", nullptr}})), Side::Left);
    EXPECT_EQ(text_error("7"), "invalid type: integer `7`, expected variant identifier at line 1 column 1");
    EXPECT_EQ(value_error(nlohmann::json(7)), "invalid type: integer `7`, expected variant identifier");
    EXPECT_EQ(text_error(R"("up")"), "unknown variant `up`, expected `left` or `right` at line 1 column 4");
    // The default keeps the layer's own texts.
    EXPECT_EQ(from_text<Mode>("7").error().to_string(), "expected value at line 1 column 1");
    EXPECT_EQ(from_value<Mode>(nlohmann::json(7)).error().to_string(),
              "invalid type: integer `7`, expected string or map");
}

TEST(JsonOptions, NonFiniteNumbersAsNullOnlyWhenAsked) {
    const Point p{{NAN, INFINITY, -INFINITY}, {}, {}};
    EXPECT_FALSE(to_text(p));
    EXPECT_FALSE(to_value(p));
    EXPECT_EQ(*to_text(p, TextForm{.non_finite_as_null = true}),
              R"({"at":[null,null,null],"pace":"hold","strict":[]})");
    EXPECT_EQ(*to_value(p, TextForm{.non_finite_as_null = true}),
              nlohmann::json::parse(R"({"at":[null,null,null],"pace":"hold","strict":[]})"));
    // Reading stays strict: null is no number.
    EXPECT_EQ(from_text<Point>(R"({"at":[null,0,0],"pace":"hold"})").error().message(),
              "invalid type: null, expected f64");
}

// A 3-vector takes five lines; empty lists and objects stay on the key's line.
TEST(JsonOptions, PrettyLayoutOfPointsAndEmptyLists) {
    const Point p{{24.0, 0.00001, 1e-7}, {std::array<double, 4>{2.5e16, -0.0, 1e300, 0.5}}, {}};
    EXPECT_EQ(*to_text(p, TextForm{.pretty = true}),
              "{\n"
              "  \"at\": [\n"
              "    24.0,\n"
              "    0.00001,\n"
              "    1e-7\n"
              "  ],\n"
              "  \"pace\": [\n"
              "    2.5e+16,\n"
              "    -0.0,\n"
              "    1e+300,\n"
              "    0.5\n"
              "  ],\n"
              "  \"strict\": []\n"
              "}");
    EXPECT_EQ(*to_pretty_text(nlohmann::json::parse(R"({"a":{},"b":[]})")), "{\n  \"a\": {},\n  \"b\": []\n}");
}

TEST(JsonOptions, FixedLengthListsAndUntaggedForms) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
        const char* text_error = nullptr;  // where text words it otherwise
    };
    const Case cases[] = {
        {R"({"at":[1,2,3],"pace":"hold"})", nullptr},
        {R"({"at":[1,2,3],"pace":{"hold":null}})", nullptr},
        {R"({"at":[1,2,3],"pace":[0,0,1,1]})", nullptr},
        {R"({"at":[1,2],"pace":"hold"})", "invalid length 2, expected an array of length 3"},
        {R"({"at":[1,2,3,4],"pace":"hold"})", "invalid length 4, expected fewer elements in array",
         "trailing characters"},
        {R"({"at":[1,2,3],"pace":"linear"})", "data did not match any variant of untagged enum Pace"},
        {R"({"at":[1,2,3],"pace":[0,0,1]})", "data did not match any variant of untagged enum Pace"},
        {R"({"at":[1,2,3],"pace":{"hold":1}})", "data did not match any variant of untagged enum Pace"},
        {R"({"at":[1,2,3],"pace":null})", "data did not match any variant of untagged enum Pace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const nlohmann::json tree = nlohmann::json::parse(c.text);
        auto from_tree = from_value<Point>(tree);
        auto from_string = from_text<Point>(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(from_tree) << from_tree.error().to_string();
            ASSERT_TRUE(from_string) << from_string.error().to_string();
            EXPECT_EQ(*from_tree, *from_string);
            EXPECT_EQ(*from_value<Point>(*to_value(*from_tree)), *from_tree);
        } else {
            ASSERT_FALSE(from_tree);
            ASSERT_FALSE(from_string);
            EXPECT_EQ(from_tree.error().message(), c.error);
            EXPECT_EQ(from_string.error().message(), c.text_error != nullptr ? c.text_error : c.error);
            EXPECT_TRUE(from_string.error().position().has_value());
        }
    }
    EXPECT_EQ(*to_text(*from_text<Point>(R"({"pace":{"hold":null},"at":[1,2,3]})")),
              R"({"at":[1.0,2.0,3.0],"pace":"hold","strict":[]})");
}

std::string show(const std::vector<PathStep>& path) {
    std::string out;
    for (const PathStep& s : path) {
        out += '/';
        if (const auto* k = std::get_if<std::string>(&s)) {
            out += *k;
        } else {
            out += std::to_string(std::get<std::size_t>(s));
        }
    }
    return out;
}

// The path names the failing element; for a missing or refused key, the
// object. The message is the plain reader's, word for word.
TEST(JsonOptions, PathTrackingReaderNamesTheFailingElement) {
    struct Case {
        const char* text;
        const char* path;
        const char* refused;  // nullptr: none
    };
    const Case cases[] = {
        {R"({"at":[1,2,3],"pace":"hold","x":1})", "", "x"},
        {R"({"at":[1,"2",3],"pace":"hold"})", "/at/1", nullptr},
        {R"({"at":[1,2,3],"pace":"hold","strict":[{"a":1},{"a":2,"zz":null}]})", "/strict/1", "zz"},
        {R"({"at":[1,2,3],"pace":"hold","strict":[{"a":1},{"b":true}]})", "/strict/1", nullptr},
        {R"({"at":[1,2,3],"pace":"hold","strict":[[1,true,3]]})", "/strict/0", nullptr},
        {R"({"at":[1,2,3],"pace":"hold","strict":[[1,"t"]]})", "/strict/0/1", nullptr},
        {R"({"at":[1,2,3],"pace":"slow"})", "/pace", nullptr},
        {R"({"at":[1,2],"pace":"hold"})", "/at", nullptr},
        {R"([[1,2,3],"hold",[{"a":-1}]])", "/2/0/a", nullptr},
        {R"({"pace":"hold"})", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const nlohmann::json tree = nlohmann::json::parse(c.text);
        auto tracked = from_value_tracking_path<Point>(tree);
        ASSERT_FALSE(tracked);
        EXPECT_EQ(tracked.error().error, from_value<Point>(tree).error());
        EXPECT_EQ(show(tracked.error().path), c.path);
        if (c.refused == nullptr) {
            EXPECT_FALSE(tracked.error().refused_key);
        } else {
            EXPECT_EQ(tracked.error().refused_key, c.refused);
        }
    }
    auto good = from_value_tracking_path<Point>(nlohmann::json::parse(R"({"at":[1,2,3],"pace":"hold"})"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->at, (std::array<double, 3>{1, 2, 3}));
}

}  // namespace
}  // namespace tavik::json
