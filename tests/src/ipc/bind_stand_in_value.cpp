// The stand-ins of the rows that answer in the value form (bind_stand_in.hpp).
#include "src/ipc/bind_stand_in.hpp"

namespace tavik::ipc::stand_ins {

Result<void> bind_value_answer(CommandDispatcher& d, const CommandRow& row, const std::shared_ptr<Trace>& trace) {
    return bind_modes<AnswerForm::value>(d, row, trace);
}

}  // namespace tavik::ipc::stand_ins
