#include "dev_qa.hpp"

#include "ipc/bind.hpp"

namespace tavik::dev_qa {

Result<void> dev_qa_read(const ipc::CallingWindow&) {
    return std::unexpected(TavikError::io(std::string(kDevelopmentOnly)));
}

Result<void> dev_qa_quit(const ipc::CallingWindow&) {
    return std::unexpected(TavikError::io(std::string(kDevelopmentOnly)));
}

runtime::Task<Result<void>> dev_qa_submit(ipc::CallingWindow, std::string, std::string,
                                          std::optional<nlohmann::json>) {
    co_return std::unexpected(TavikError::io(std::string(kDevelopmentOnly)));
}

runtime::Task<Result<void>> dev_qa_capture(ipc::CallingWindow) {
    co_return std::unexpected(TavikError::io(std::string(kCaptureDevelopmentOnly)));
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto submit = ipc::bind_command(dispatcher, "dev_qa_submit", &dev_qa_submit, ipc::arg::window("window"),
                                        ipc::arg::json<std::string>("verdict"), ipc::arg::json<std::string>("note"),
                                        ipc::arg::optional<nlohmann::json>("attachments"));
        !submit) {
        return submit;
    }
    if (auto capture = ipc::bind_command(dispatcher, "dev_qa_capture", &dev_qa_capture, ipc::arg::window("window"));
        !capture) {
        return capture;
    }
    if (auto read = ipc::bind_command(dispatcher, "dev_qa_read", &dev_qa_read,
                                      ipc::arg::window("window"));
        !read) {
        return read;
    }
    return ipc::bind_command(dispatcher, "dev_qa_quit", &dev_qa_quit, ipc::arg::window("window"));
}

}  // namespace tavik::dev_qa
