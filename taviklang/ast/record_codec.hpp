#pragma once
// The codec of a syntax-tree record in its JSON form: the record's name (for
// "struct LumaKeyOps with 3 elements") and its fields in declaration order.
//
//   TAVIKLANG_AST_RECORD(EqOps, field<"low">(&T::low), field<"mid">(&T::mid), …);

#include <tuple>

#include "utils/json/json.hpp"

#define TAVIKLANG_AST_RECORD(Type, ...)                                  \
    template <>                                                          \
    struct tavik::json::Codec<taviklang::ast::Type>                      \
        : tavik::json::Record<taviklang::ast::Type, #Type> {             \
        using T = taviklang::ast::Type;                                  \
        static constexpr auto fields = std::tuple{__VA_ARGS__};          \
    }
