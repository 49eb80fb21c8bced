#include "utils/exception_text.hpp"

namespace tavik::utils {

std::string exception_text(const std::exception_ptr& failure, std::string_view unknown) {
    if (!failure) return std::string(unknown);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(unknown);
    }
}

}  // namespace tavik::utils
