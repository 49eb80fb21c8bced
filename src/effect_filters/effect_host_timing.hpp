#pragma once
// The clock every effect and grade control is compiled against: the
// sequence rate (two u32) and the host clip's length in whole frames. It is
// the scalar controls' timing under the name the effect compilers use.

#include "effect_filters/scalar_control.hpp"

namespace tavik::mlt_engine::compiler {

using EffectHostTiming = ScalarTiming;

}  // namespace tavik::mlt_engine::compiler
