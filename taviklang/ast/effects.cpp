#include "taviklang/ast/effects.hpp"

#include "taviklang/ast/tagged_read.hpp"

namespace tavik::json {

bool Codec<taviklang::ast::Effect>::read(detail::ValueReader& r, taviklang::ast::Effect& out) {
    return taviklang::ast::tagged::read_newtype_variant(r, taviklang::ast::kEffectKinds, out.ops);
}

}  // namespace tavik::json
