// What a server learns of one connection's peer stays with that connection:
// asked once, kept for its later requests, never handed to the next
// connection served on the same thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "utils/loopback_peer.hpp"

namespace tavik::utils {
namespace {

TEST(LoopbackConnection, TheAnswerIsAskedOncePerConnectionAndNeverInherited) {
    int asked = 0;
    std::vector<std::string> failures;
    const auto foreign = [&] {
        ++asked;
        return std::expected<std::uint32_t, std::string>(::geteuid() + 1);
    };
    const auto mine = [&] {
        ++asked;
        return std::expected<std::uint32_t, std::string>(::geteuid());
    };
    const auto failing = [&] {
        ++asked;
        return std::expected<std::uint32_t, std::string>(std::unexpected(std::string("sock_diag: no such socket")));
    };
    const auto noted = [&](const std::string& text) { failures.push_back(text); };

    std::vector<bool> answers;
    // Three connections one after another on this one thread, two requests each.
    loopback_connection::serve([&] {
        answers.push_back(loopback_connection::peer_is_foreign(foreign, noted));
        answers.push_back(loopback_connection::peer_is_foreign(mine, noted));
    });
    loopback_connection::serve([&] {
        answers.push_back(loopback_connection::peer_is_foreign(mine, noted));
        answers.push_back(loopback_connection::peer_is_foreign(foreign, noted));
    });
    loopback_connection::serve([&] { answers.push_back(loopback_connection::peer_is_foreign(failing, noted)); });
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false, true}));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(failures, (std::vector<std::string>{"sock_diag: no such socket"}));

    // Outside a served connection nothing is kept.
    EXPECT_FALSE(loopback_connection::peer_is_foreign(mine));
    EXPECT_TRUE(loopback_connection::peer_is_foreign(foreign));
    EXPECT_EQ(asked, 5);
}

// A connection's place among those not yet admitted is freed once: at its
// first admission, or at its end when it never was.
TEST(LoopbackConnection, SettledRunsOnceAtAdmissionOrAtTheEnd) {
    int settled = 0;
    loopback_connection::serve(
        [&] {
            loopback_connection::admitted();
            EXPECT_EQ(settled, 1);
            loopback_connection::admitted();
        },
        [&] { ++settled; });
    EXPECT_EQ(settled, 1);
    loopback_connection::serve([] {}, [&] { ++settled; });
    EXPECT_EQ(settled, 2);
    // Outside a served connection an admission settles nothing.
    loopback_connection::admitted();
    EXPECT_EQ(settled, 2);
}

}  // namespace
}  // namespace tavik::utils
