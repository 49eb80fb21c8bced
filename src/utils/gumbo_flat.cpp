#include "utils/gumbo_flat.hpp"

#include <cstdlib>
#include <vector>

namespace tavik::utils::gumbo_flat {

ParserMemory::~ParserMemory() {
    for (void* block : blocks_) std::free(block);
}

void* ParserMemory::allocate(void* self, std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    try {
        static_cast<ParserMemory*>(self)->blocks_.insert(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void ParserMemory::release(void* self, void* block) {
    if (block == nullptr) return;
    static_cast<ParserMemory*>(self)->blocks_.erase(block);
    std::free(block);
}

Parsed::Parsed(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParserMemory::allocate;
    options.deallocator = &ParserMemory::release;
    options.userdata = &memory_;
    options.max_errors = 0;
    // An empty view may have no buffer at all; the parser always gets one.
    if (html.empty()) html = std::string_view("", 0);
    output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

namespace {

constexpr bool is_class_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

const GumboVector* children_of(const GumboNode& node) {
    if (node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE) return &node.v.element.children;
    if (node.type == GUMBO_NODE_DOCUMENT) return &node.v.document.children;
    return nullptr;
}

// Pushes the children of `node` so that the first is popped first.
void push_children(const GumboNode& node, std::vector<const GumboNode*>& stack) {
    const GumboVector* children = children_of(node);
    if (children == nullptr) return;
    for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
}

}  // namespace

bool has_class(const GumboNode& node, std::string_view name) {
    if (node.type != GUMBO_NODE_ELEMENT || name.empty()) return false;
    const GumboAttribute* a = gumbo_get_attribute(&node.v.element.attributes, "class");
    if (a == nullptr) return false;
    std::string_view list(a->value);
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_class_space(list[i])) ++i;
        std::size_t end = i;
        while (end < list.size() && !is_class_space(list[end])) ++end;
        if (end > i && list.substr(i, end - i) == name) return true;
        i = end;
    }
    return false;
}

void for_each_element(const GumboNode& root, const std::function<bool(const GumboNode&)>& visit) {
    std::vector<const GumboNode*> stack;
    push_children(root, stack);
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        // Template contents are not part of the document's tree.
        if (node->type != GUMBO_NODE_ELEMENT) continue;
        if (!visit(*node)) return;
        push_children(*node, stack);
    }
}

const GumboNode* first_with_class(const GumboNode& root, std::string_view name) {
    const GumboNode* found = nullptr;
    for_each_element(root, [&](const GumboNode& e) {
        if (!has_class(e, name)) return true;
        found = &e;
        return false;
    });
    return found;
}

std::string text_content(const GumboNode& root) {
    std::string out;
    std::vector<const GumboNode*> stack{&root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            out += node->v.text.text;
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_DOCUMENT:
            push_children(*node, stack);
            break;
        default:
            break;
        }
    }
    return out;
}

}  // namespace tavik::utils::gumbo_flat
