#pragma once
// The hashing form of a record checked against b3sum over its compact text.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "utils/hash.hpp"
#include "utils/json/hashing.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::testing {

inline std::string b3sum_of(const std::string& bytes) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(::testing::TempDir()) / ("hashed-" + utils::Uuid::v4().to_simple_string());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto out = test::shell_output("b3sum --no-names " + test::shell_quote(file.string()));
    fs::remove(file);
    return out ? out->substr(0, 64) : "<b3sum failed>";
}

template <class T>
std::string hash_hex(const T& v) {
    utils::Blake3 h;
    EXPECT_TRUE(json::hash_text(h, v));
    return utils::hex(h.finish());
}

}  // namespace tavik::types::testing
