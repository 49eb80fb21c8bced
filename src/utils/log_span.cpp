#include "utils/log_span.hpp"

namespace tavik::log {

Span::Span(Level level, std::string target, std::string name,
           std::vector<std::pair<std::string, std::string>> fields)
    : level_(level), target_(std::move(target)), name_(std::move(name)), fields_(std::move(fields)) {
    std::vector<Field> all;
    all.reserve(fields_.size() + 1);
    all.push_back(Field{"span", name_});
    for (const auto& [k, v] : fields_) all.push_back(Field{k, v});
    event_fields(level_, target_, name_, all);
}

void Span::event(Level level, std::string_view message, std::initializer_list<Field> own) const {
    std::vector<Field> all;
    all.reserve(fields_.size() + own.size() + 1);
    all.push_back(Field{"span", name_});
    for (const auto& [k, v] : fields_) all.push_back(Field{k, v});
    all.insert(all.end(), own.begin(), own.end());
    event_fields(level, target_, message, all);
}

}  // namespace tavik::log
