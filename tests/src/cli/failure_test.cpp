// Flags taken from the command line, the printed failure object and the
// reading of a JSON-RPC error answer.

#include "failure.hpp"

#include <gtest/gtest.h>

namespace tavik::cli {
namespace {

TEST(CliTakeFlag, TakesTheFirstOccurrenceAndItsValueOnly) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> taken;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {{"open", "--purpose", "cut it", "x"}, "cut it", {"open", "x"}},
        {{"--purpose", "a", "b", "--purpose", "c"}, "a", {"b", "--purpose", "c"}},
        {{"open", "x", "--purpose"}, std::nullopt, {"open", "x"}},
        {{"open", "x"}, std::nullopt, {"open", "x"}},
        {{"--purposes", "x"}, std::nullopt, {"--purposes", "x"}},
    };
    for (auto c : cases) {
        EXPECT_EQ(take_flag(c.args, "--purpose"), c.taken);
        EXPECT_EQ(c.args, c.left);
    }
}

TEST(CliFailure, PrintedObjectSortsKeysEndsWithOneNewlineAndDropsAnEmptyHint) {
    EXPECT_EQ(printed_text(Failure::usage("no command", "tavik --help").printed()),
              "{\n  \"error\": \"no command\",\n  \"hint\": \"tavik --help\",\n  \"ok\": false\n}\n");
    EXPECT_EQ(printed_text(Failure::local("disk full").printed()), "{\n  \"error\": \"disk full\",\n  \"ok\": false\n}\n");
    EXPECT_EQ(Failure::usage("a", "b").code, 2);
    EXPECT_EQ(Failure::unreachable("a", "b").code, 3);
    EXPECT_EQ(Failure::local("a").code, 3);
}

TEST(CliFailure, FromWireTakesMessageAndHintWhereTheyAreStrings) {
    const auto full = Failure::from_wire(
        {{"code", -32005}, {"message", "session s1 is already working"}, {"data", {{"hint", "tavik close"}}}});
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.message, "session s1 is already working");
    EXPECT_EQ(full.hint, "tavik close");

    const auto bare = Failure::from_wire({{"code", -1}, {"message", 5}, {"data", {{"hint", 7}}}});
    EXPECT_EQ(bare.message, "Tavik refused the request");
    EXPECT_FALSE(bare.printed().contains("hint"));
    EXPECT_EQ(Failure::from_wire("oops").message, "Tavik refused the request");
}

TEST(CliFailure, TextThatIsNotUtf8StillPrintsOneObject) {
    const std::string text = printed_text(Failure::usage("no tool named \xff in this session", "h").printed());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);  // the compact form
    EXPECT_NE(text.find("\"ok\":false"), std::string::npos);
}

}  // namespace
}  // namespace tavik::cli
