#pragma once
// Reading JSON text into syntax-tree records and checking messages.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "taviklang/ast/json_form.hpp"

namespace taviklang::ast::testing {

template <class T>
tavik::json::Result<T> read(std::string_view text) {
    return from_json<T>(nlohmann::json::parse(text));
}

// The message of a read that must fail, or "<read succeeded>".
template <class T>
std::string read_error(std::string_view text) {
    auto r = read<T>(text);
    return r ? std::string("<read succeeded>") : r.error().message();
}

// Compact text of the written tree (keys sorted).
template <class T>
std::string written(const T& value) {
    auto tree = to_json(value);
    return tree ? tree->dump() : "<write failed: " + tree.error().message() + ">";
}

// Write, read back, compare.
template <class T>
::testing::AssertionResult round_trips(const T& value) {
    auto tree = to_json(value);
    if (!tree) return ::testing::AssertionFailure() << "write failed: " << tree.error().message();
    auto back = from_json<T>(*tree);
    if (!back) {
        return ::testing::AssertionFailure() << "read failed: " << back.error().message() << " in "
                                             << tree->dump();
    }
    if (!(*back == value)) return ::testing::AssertionFailure() << "differs after " << tree->dump();
    return ::testing::AssertionSuccess();
}

struct ErrorCase {
    const char* input;
    const char* message;
};

}  // namespace taviklang::ast::testing
