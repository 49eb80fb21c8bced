#pragma once
// Small timeline-language texts read with the language's own reader, for the
// tests of the tree-to-model conversions.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "taviklang/ast/document.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/uuid.hpp"

namespace tavik::bridge::testing {

namespace ast = taviklang::ast;

// The track the converted clips are placed on.
inline const utils::Uuid kTrack = *utils::Uuid::parse("11111111-2222-4333-8444-555555555555");

inline ast::TavikFile parse_text(std::string_view text) {
    auto file = taviklang::parser::parse(text);
    if (!file) {
        ADD_FAILURE() << "parse failed: " << file.error().to_string() << "\n" << text;
        return {};
    }
    return std::move(*file);
}

// The first item of the first top-level track of `text`.
inline ast::TrackItem first_item(std::string_view text) {
    ast::TavikFile file = parse_text(text);
    if (file.tracks.empty() || file.tracks.front().items.empty()) {
        ADD_FAILURE() << "no track item in:\n" << text;
        return {};
    }
    return file.tracks.front().items.front();
}

// The clip of `track V { clip <body> }`.
inline ast::ClipNode clip_node(std::string_view clip) {
    ast::TrackItem item = first_item("track V { clip " + std::string(clip) + " }");
    if (const auto* node = std::get_if<ast::ClipNode>(&item.item)) return *node;
    ADD_FAILURE() << "not a clip: " << clip;
    return {};
}

}  // namespace tavik::bridge::testing
