#pragma once
// HTML5 parsing through gumbo with a flat teardown. gumbo's own
// gumbo_destroy_output recurses once per level of nesting, so a deeply
// nested document (outside input) would exhaust the reader's stack; here
// every block the parser holds is recorded and freed in one flat pass when
// the parse is dropped. The tree must never be handed to
// gumbo_destroy_output.
//
// Also a small class-selector matcher that walks the tree with an explicit
// stack, never recursing over it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <gumbo.h>

namespace tavik::utils::gumbo_flat {

// Every block the parser holds, freed together.
class ParserMemory {
public:
    ParserMemory() = default;
    ParserMemory(const ParserMemory&) = delete;
    ParserMemory& operator=(const ParserMemory&) = delete;
    ~ParserMemory();

    static void* allocate(void* self, std::size_t size);
    static void release(void* self, void* block);

private:
    std::unordered_set<void*> blocks_;
};

// One parsed document; the tree lives as long as this value.
class Parsed {
public:
    // Parses leniently, as browsers do; `max_errors` 0 keeps no error list.
    explicit Parsed(std::string_view html);
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    // Null only when the parser could not allocate.
    const GumboOutput* output() const { return output_; }
    const GumboNode* document() const { return output_ == nullptr ? nullptr : output_->document; }

private:
    ParserMemory memory_;
    const GumboOutput* output_ = nullptr;
};

// Whether `node` is an element whose class list holds `name`.
bool has_class(const GumboNode& node, std::string_view name);

// The descendants of `root` (not `root` itself) in document order, each
// element handed to `visit` until it answers false. Iterative.
void for_each_element(const GumboNode& root, const std::function<bool(const GumboNode&)>& visit);

// The first descendant element of `root` with class `name`, or null.
const GumboNode* first_with_class(const GumboNode& root, std::string_view name);

// All text inside `root`, in document order, as the parser holds it
// (entities decoded). Iterative.
std::string text_content(const GumboNode& root);

}  // namespace tavik::utils::gumbo_flat
