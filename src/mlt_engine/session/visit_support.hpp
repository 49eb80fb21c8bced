#pragma once
// The visitor the session's sources build from lambdas for std::visit.

namespace tavik::mlt_engine::session {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace tavik::mlt_engine::session
