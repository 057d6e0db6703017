// Load and unload of libLHLib.so, in place of the process attach and detach of a Windows
// library. Loading opens the driver through lhdrvd's client, whose globals must be made
// first; constructors run in link order, so this file sits in the static library lhlib_load,
// which is linked after the client.
#include "lh_instance.hpp"

namespace lhlib {

extern const int kLoadHooks = 1;

namespace {

__attribute__((constructor)) void LoadLibraryHook() { LoadLibrary(); }
__attribute__((destructor)) void UnloadLibraryHook() { UnloadLibrary(); }

}  // namespace
}  // namespace lhlib
