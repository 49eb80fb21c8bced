#include "utils/form_urlencoded.hpp"

#include <gtest/gtest.h>

#include "support/shell_command.hpp"

namespace tavik::utils {
namespace {

TEST(FormUrlencoded, WritesWhatPythonsQuotePlusWrites) {
    const FormPairs pairs{{"q", "two words"},         {"a&b", "c=d"}, {"safe", "AZaz09*-._"},
                          {"other", "!'()/?#+%"},      {"utf8", "\xC3\xA9\xE2\x82\xAC"},
                          {"", ""},                    {"nul", std::string("a\0b", 3)}};
    const std::string ours = form_urlencode(pairs);
    EXPECT_EQ(ours, "q=two+words&a%26b=c%3Dd&safe=AZaz09*-._&other=%21%27%28%29%2F%3F%23%2B%25&"
                    "utf8=%C3%A9%E2%82%AC&=&nul=a%00b");
    // The same pairs through urllib, as bytes so that nothing is re-encoded.
    // "*" is kept by the form serializer, so urllib is told to keep it too.
    const auto python = test::shell_output(
        "/usr/bin/python3 -c 'import sys; from urllib.parse import urlencode, quote_plus\n"
        "pairs = [(b\"q\", b\"two words\"), (b\"a&b\", b\"c=d\"), (b\"safe\", b\"AZaz09*-._\"), "
        "(b\"other\", b\"!\\x27()/?#+%\"), (b\"utf8\", b\"\\xc3\\xa9\\xe2\\x82\\xac\"), (b\"\", b\"\"), "
        "(b\"nul\", b\"a\\x00b\")]\n"
        "sys.stdout.write(urlencode(pairs, quote_via=lambda s, safe=\"\", *rest: quote_plus(s, safe=\"*\")))'");
    ASSERT_TRUE(python);
    EXPECT_EQ(ours, *python);
    // Where the two part ways: urllib always keeps "~", the form serializer
    // encodes it.
    EXPECT_EQ(form_urlencode({{"t", "~"}}), "t=%7E");
    EXPECT_EQ(form_urlencode({}), "");
}

TEST(FormUrlencoded, ReadsBackTheFirstPairOfAName) {
    const std::string all = "\x01two words&=\xC3\xA9+%25%2";
    const std::string query = form_urlencode({{"a", all}, {"a", "second"}, {"b c", "x"}}) + "&flag&bad=%zz%4";
    EXPECT_EQ(form_query_value(query, "a"), all);  // the first of two, every byte back
    EXPECT_EQ(form_query_value(query, "b c"), "x");
    EXPECT_EQ(form_query_value(query, "flag"), "");
    EXPECT_EQ(form_query_value(query, "bad"), "%zz%4");  // broken escapes stay as written
    EXPECT_EQ(form_query_value(query, "missing"), std::nullopt);
    EXPECT_EQ(form_query_value("", "a"), std::nullopt);
}

}  // namespace
}  // namespace tavik::utils
