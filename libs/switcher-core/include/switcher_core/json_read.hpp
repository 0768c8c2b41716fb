#pragma once

#include <stdexcept>

namespace switcher_core::json_read {

// A JSON value that parsed but could not be read as the expected type, or a
// text that is not JSON at all. The message names the key or value at fault.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace switcher_core::json_read
