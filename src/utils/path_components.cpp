#include "utils/path_components.hpp"

#include <optional>

namespace tavik::utils {

namespace {

enum class Kind { Root, Current, Parent, Name };
struct Component {
    Kind kind;
    std::string_view text;
};

// Walks the components of one path in order.
class Components {
public:
    explicit Components(std::string_view p) : rest_(p) {
        if (!rest_.empty() && rest_.front() == '/') pending_root_ = true;
    }
    std::optional<Component> next() {
        if (pending_root_) {
            pending_root_ = false;
            first_ = false;
            return Component{Kind::Root, "/"};
        }
        for (;;) {
            while (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
            if (rest_.empty()) return std::nullopt;
            const std::size_t end = rest_.find('/');
            const std::string_view c = rest_.substr(0, end);
            rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
            const bool first = first_;
            first_ = false;
            if (c == ".") {
                if (first) return Component{Kind::Current, c};
                continue;
            }
            if (c == "..") return Component{Kind::Parent, c};
            return Component{Kind::Name, c};
        }
    }

private:
    std::string_view rest_;
    bool pending_root_ = false;
    bool first_ = true;
};

std::strong_ordering compare_component(const Component& a, const Component& b) {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    if (a.kind != Kind::Name) return std::strong_ordering::equal;
    const int c = a.text.compare(b.text);  // char_traits<char> compares as unsigned char
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace

std::strong_ordering compare_path_components(std::string_view a, std::string_view b) {
    Components ca(a);
    Components cb(b);
    for (;;) {
        const auto x = ca.next();
        const auto y = cb.next();
        if (!x || !y) return x.has_value() <=> y.has_value();
        if (const auto c = compare_component(*x, *y); c != 0) return c;
    }
}

bool strip_path_prefix(std::string_view path, std::string_view prefix, std::string& rest) {
    Components cp(path);
    Components cr(prefix);
    for (;;) {
        const auto r = cr.next();
        if (!r) break;
        const auto p = cp.next();
        if (!p || compare_component(*p, *r) != 0) return false;
    }
    rest.clear();
    while (const auto p = cp.next()) {
        if (!rest.empty()) rest.push_back('/');
        rest.append(p->text);
    }
    return true;
}

}  // namespace tavik::utils
