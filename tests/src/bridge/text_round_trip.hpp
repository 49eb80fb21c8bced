#pragma once
// Reading a project back from its timeline-language text, as an open does:
// the tree to the model, then the sidecar (when given) and the frame grid.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bridge/project_from_ast.hpp"
#include "bridge/sidecar/app_meta.hpp"
#include "taviklang/parser/parse.hpp"
#include "types/project.hpp"

namespace tavik::bridge::fixtures {

inline types::ProjectState import_text(const std::string& text, const sidecar::AppMeta* meta) {
    auto file = taviklang::parser::parse(text);
    EXPECT_TRUE(file) << (file ? "" : file.error().to_string()) << "\n" << text;
    if (!file) return {};
    auto project = ast_to_project_unconformed(*file);
    EXPECT_TRUE(project) << (project ? "" : project.error().display());
    if (!project) return {};
    finish_ast_import(*project, meta);
    return std::move(*project);
}

}  // namespace tavik::bridge::fixtures
