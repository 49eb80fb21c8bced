#pragma once
// Number text: the shortest decimal that reads back to the same value.

#include <string>

#include "utils/json/detail/sink_buffer.hpp"
#include "utils/json/detail/string_buffer.hpp"

namespace tavik::json::detail {

// Finite values only. Plain notation with a fractional part ("25.0",
// "0.001") while the first digit's decimal exponent lies in -5..15, else
// "1e+16" / "2.5e-7".
// `Out` is std::string, StringBuffer or SinkBuffer.
template <class Out>
void append_f64(Out& out, double value);
// The form content hashes are taken over: plain with a fractional part
// while 1e-6 <= |value| < 1e21 ("25.0", "0.000001"), else an exponent
// without a plus sign ("1e21", "1.5e-7").
template <class Out>
void append_canonical_f64(Out& out, double value);
// The digits of the shortest single-precision form; plain notation while the
// first digit's exponent lies in -6..12.
template <class Out>
void append_f32(Out& out, float value);

template <class Out>
void append_u64(Out& out, unsigned long long value);
template <class Out>
void append_i64(Out& out, long long value);

}  // namespace tavik::json::detail
