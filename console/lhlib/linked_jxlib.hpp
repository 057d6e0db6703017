// The JXLib entry points the console is linked with.
#pragma once

#include "core/iolink/iolink_layer.hpp"

namespace lh::console {

JxLibEntryPoints LinkedJxLibEntryPoints();

}  // namespace lh::console
