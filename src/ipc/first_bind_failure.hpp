#pragma once
// Keeps the first failure of a run of bind_command calls, so that a register
// function binds every command it can and still answers what went wrong:
//   ipc::FirstBindFailure each;
//   each(ipc::bind_command(...));
//   return each.result();

#include <utility>

#include "base/error.hpp"

namespace tavik::ipc {

class FirstBindFailure {
public:
    void operator()(Result<void> next) {
        if (result_ && !next) result_ = std::move(next);
    }
    Result<void> result() const { return result_; }

private:
    Result<void> result_;
};

}  // namespace tavik::ipc
