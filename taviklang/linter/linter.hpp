#pragma once
// The linter: what is wrong or risky in a syntax tree, as a list of findings
// with a level and an exact English message. It never changes the tree,
// never fails and never stops early; every check runs, in a fixed order,
// and appends what it finds.
//
//   auto found = taviklang::linter::lint(*taviklang::parser::parse(text));
//   if (found.empty()) { /* clean */ }

#include <vector>

#include "taviklang/ast/document.hpp"
#include "taviklang/linter/diagnostic.hpp"

namespace taviklang::linter {

std::vector<Diagnostic> lint(const ast::TavikFile& file);

}  // namespace taviklang::linter
