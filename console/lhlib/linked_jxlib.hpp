// The JXLib entry points the console is linked with.
#pragma once

#include "iolink_layer.hpp"

namespace lh::console {

JxLibEntryPoints LinkedJxLibEntryPoints();

}  // namespace lh::console
