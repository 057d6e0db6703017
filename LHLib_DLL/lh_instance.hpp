// The library's one Library object, made when the shared library is loaded.
#pragma once

#include <mutex>

#include "lh_library.hpp"

namespace lhlib {

// Null before load and after unload.
Library* TheLibrary();
// Held by every export: calls into the library never overlap.
std::mutex& CallLock();

}  // namespace lhlib
