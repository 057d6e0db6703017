// The LHLib entry points the console is linked with.
#pragma once

#include "core/deviceserver/lhlib_protocol.hpp"

namespace lh::console {

LhLibEntryPoints LinkedLhLibEntryPoints();

}  // namespace lh::console
