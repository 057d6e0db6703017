/*
 * Compares message texts with the ini code's case-blind comparison.
 */
#include "registered_messages.hpp"

#include "ini/ini_document.hpp"

namespace lh::msgbus {

bool SameMessage(std::string_view a, std::string_view b) { return ini::EqualsNoCase(a, b); }

}  // namespace lh::msgbus
