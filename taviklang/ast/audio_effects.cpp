#include "taviklang/ast/audio_effects.hpp"

#include "taviklang/ast/tagged_read.hpp"

namespace tavik::json {

bool Codec<taviklang::ast::AudioEffect>::read(detail::ValueReader& r,
                                              taviklang::ast::AudioEffect& out) {
    return taviklang::ast::tagged::read_newtype_variant(r, taviklang::ast::kAudioEffectKinds,
                                                        out.ops);
}

}  // namespace tavik::json
