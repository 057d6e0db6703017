// Public interface of libLHLib.so: C exports over the fixed-layout records of lh_records.hpp.
#pragma once

#include "lh_records.hpp"

#define LHLIB_API extern "C" __attribute__((visibility("default")))
