// The shared library: its exports wrap the protocol code of lhlib_proto, which tests link
// directly without loading the library.
#include "LHLib.h"
