#include "ipc/bind.hpp"

#include <fmt/format.h>

namespace tavik::ipc {

namespace {

std::string describe(const ArgSpec& arg) {
    return fmt::format("`{}` ({}{})", arg.key, to_string(arg.kind),
                       arg.optional ? ", optional" : "");
}

std::string_view mode_name(CommandMode mode) {
    return mode == CommandMode::sync ? "synchronous" : "asynchronous";
}

}  // namespace

Result<void> check_binding(std::string_view name, std::span<const ArgSpec> given,
                           CommandMode mode, AnswerForm answer, FailureForm failure) {
    auto refuse = [&](std::string why) -> Result<void> {
        return std::unexpected(TavikError::internal(fmt::format("cannot bind `{}`: {}", name, why)));
    };
    const CommandRow* row = find_row(name);
    if (row == nullptr) {
        return refuse("no command row declares it");
    }
    if (row->mode != mode) {
        return refuse(fmt::format("the row is {}, the function {}", mode_name(row->mode),
                                  mode_name(mode)));
    }
    const auto declared = row->args();
    for (std::size_t i = 0; i < std::max(declared.size(), given.size()); ++i) {
        if (i >= declared.size()) {
            return refuse(fmt::format("the row reads {} arguments; argument {} {} is extra",
                                      declared.size(), i + 1, describe(given[i])));
        }
        if (i >= given.size()) {
            return refuse(fmt::format("argument {} {} of the row has no reader", i + 1,
                                      describe(declared[i])));
        }
        if (!(declared[i] == given[i])) {
            return refuse(fmt::format("argument {} is {} in the row but {} in the binding", i + 1,
                                      describe(declared[i]), describe(given[i])));
        }
    }
    if (row->answer != answer) {
        return refuse(fmt::format("the row answers {}, the function {}", to_string(row->answer),
                                  to_string(answer)));
    }
    if (row->failure != failure) {
        return refuse(fmt::format("the row's failure form is {}, the function's {}",
                                  to_string(row->failure), to_string(failure)));
    }
    return {};
}

}  // namespace tavik::ipc
