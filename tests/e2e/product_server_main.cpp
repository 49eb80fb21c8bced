// The product-server stand-in as a program, for the end-to-end tests that
// drive the real application: it prints its base URL on one line, serves
// until its standard input closes, then ends.
//
//   product_server_stand_in [--refresh-cookie]

#include <cstdio>
#include <string_view>
#include <unistd.h>

#include "support/product_server/stand_in.hpp"

int main(int argc, char** argv) {
    tavik::test::ProductServerStandIn server;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--refresh-cookie") server.set_refresh_cookie(true);
    }
    std::printf("%s\n", server.base_url().c_str());
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
