#pragma once
// Identity tokens minted by PyJWT (Debian's python3-jwt), so the verifier is
// held to an independent signer rather than to tokens of its own making.
// Keys are made once per test program by `openssl genpkey`.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::test {

struct MintedTokens {
    nlohmann::json jwk;
    std::vector<std::string> tokens;
};

class TokenMinter {
public:
    TokenMinter() {
        std::string dir_template = testing::TempDir() + "tavik-jwt-XXXXXX";
        dir_ = ::mkdtemp(dir_template.data()) != nullptr ? dir_template : std::string();
        key_ = dir_ + "/signing.pem";
        other_key_ = dir_ + "/other.pem";
        for (const std::string& path : {key_, other_key_}) {
            const std::string command =
                "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + path + "' 2>/dev/null";
            ok_ = ok_ && std::system(command.c_str()) == 0;
        }
    }
    ~TokenMinter() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    bool ok() const { return ok_ && !dir_.empty(); }

    // One token per entry of `specs` (see mint_tokens.py for their form).
    MintedTokens mint(const nlohmann::json& specs) const {
        const std::string input = dir_ + "/request.json";
        std::ofstream(input) << nlohmann::json{{"key", key_}, {"other_key", other_key_}, {"tokens", specs}}.dump();
        const std::string script = std::string(TAVIK_TEST_DATA_DIR) + "/../support/openai/mint_tokens.py";
        const std::string command = "/usr/bin/python3 '" + script + "' < '" + input + "'";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
            ::pclose(pipe);
        }
        nlohmann::json reply = nlohmann::json::parse(output, nullptr, false);
        MintedTokens out;
        if (reply.is_object()) {
            out.jwk = reply["jwk"];
            for (const auto& t : reply["tokens"]) out.tokens.push_back(t.get<std::string>());
        }
        return out;
    }

private:
    std::string dir_;
    std::string key_;
    std::string other_key_;
    bool ok_ = true;
};

}  // namespace tavik::test
