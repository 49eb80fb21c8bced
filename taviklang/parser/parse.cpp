#include "taviklang/parser/parse.hpp"

#include <string>
#include <utility>

#include "taviklang/parser/comments.hpp"
#include "taviklang/parser/grammar.hpp"
#include "taviklang/parser/value_readers.hpp"

namespace taviklang::parser {
namespace {

using error::TavikError;

BuildResult<ast::IncludeStmt> read_include(const ParseNode& node) {
    for (const ParseNode child : node.children()) {
        if (child.rule() != Rule::string) continue;
        ast::IncludeStmt include;
        include.span = ast::Span{node.start(), node.end()};
        include.path = parse_string(child.text());
        return include;
    }
    return std::unexpected(TavikError::parse("include missing string literal"));
}

template <class Block>
std::expected<void, TavikError> append(std::vector<Block>& blocks, BuildResult<Block> block) {
    if (!block) return std::unexpected(std::move(block.error()));
    blocks.push_back(std::move(*block));
    return {};
}

std::expected<void, TavikError> read_statement(ast::TavikFile& file, const ParseNode& statement,
                                               const BlockBuilders& builders) {
    switch (statement.rule()) {
        case Rule::project_block: {
            BuildResult<ast::ProjectBlock> project = builders.parse_project(statement);
            if (!project) return std::unexpected(std::move(project.error()));
            file.project = std::move(*project);  // a later project block replaces an earlier one
            return {};
        }
        case Rule::asset_block: return append(file.assets, builders.parse_asset(statement));
        case Rule::preset_block: return append(file.presets, builders.parse_preset(statement));
        case Rule::track_block: return append(file.tracks, builders.parse_track(statement));
        case Rule::caption_block: return append(file.captions, builders.parse_caption(statement));
        case Rule::sequence_block: return append(file.sequences, builders.parse_sequence(statement));
        case Rule::multicam_block: return append(file.multicams, builders.parse_multicam(statement));
        case Rule::include_stmt: return append(file.includes, read_include(statement));
        default: return {};
    }
}

}  // namespace

BuildResult<ast::TavikFile> parse(std::string_view text, const BlockBuilders& builders) {
    if (text.size() > kMaxGrammarText) {
        return std::unexpected(TavikError::parse("document larger than " + std::to_string(kMaxGrammarText) + " bytes"));
    }
    ExtractedComments extracted = extract_comments(text);
    // The blanked copy is the one copy of the text: the tree takes it over.
    std::expected<ParseTree, SyntaxFailure> tree =
        run_grammar(Rule::file, std::move(extracted.blanked));
    if (!tree) {
        // Positions are counted in the blanked text; blanking again costs a
        // pass over the text on the failure path only.
        return std::unexpected(
            TavikError::parse(render_syntax_error(extract_comments(text).blanked, tree.error())));
    }
    const std::optional<ParseNode> root = tree->first_root();
    if (!root) return std::unexpected(TavikError::parse("empty parse result"));

    ast::TavikFile file;
    for (const ParseNode child : root->children()) {
        if (child.rule() != Rule::top_level) continue;
        const std::optional<ParseNode> statement = child.first_child();
        if (!statement) return std::unexpected(TavikError::parse("empty top_level"));
        if (auto read = read_statement(file, *statement, builders); !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    attach_comments(file, extracted.comments, text);
    return file;
}

}  // namespace taviklang::parser
