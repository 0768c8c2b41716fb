#include "switcher_core/build.hpp"

#include "switcher_core/text.hpp"

namespace switcher_core::build {

std::weak_ordering natural_cmp(std::string_view a, std::string_view b) { return text::natural_compare(a, b); }

}  // namespace switcher_core::build
