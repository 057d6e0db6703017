// The library's one Library object, made when the shared library is loaded.
#pragma once

#include <mutex>

#include "lh_ip.hpp"
#include "lh_library.hpp"

namespace lhlib {

// Makes the Library over the real driver and host and runs its load steps; the reverse.
void LoadLibrary();
void UnloadLibrary();
// Null before load and after unload.
Library* TheLibrary();
IpClient* TheIpClient();
// Held by every export: calls into the library never overlap.
std::mutex& CallLock();
// Defined beside the load hooks; naming it pulls them into the library.
extern const int kLoadHooks;

}  // namespace lhlib
