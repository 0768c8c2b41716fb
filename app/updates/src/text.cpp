#include "text.hpp"

#include <system_error>

namespace updates::detail {

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

}  // namespace updates::detail
