/* Built as C: the public headers together in one C unit, and the LHLib record layouts the
 * console reads by offset. */
#include <stddef.h>

#include "BFLib.h"
#include "JXLib.h"
#include "LHLib.h"

_Static_assert(sizeof(LhIpInfo) == 12, "LhIpInfo");
_Static_assert(sizeof(LhDeviceIdentity) == 20, "LhDeviceIdentity");
_Static_assert(offsetof(LhDeviceIdentity, ModelId) == 7, "ModelId");
_Static_assert(offsetof(LhDeviceIdentity, AppMinor) == 19, "AppMinor");
_Static_assert(sizeof(LhDeviceAndIpInfo) == 33, "LhDeviceAndIpInfo");
_Static_assert(offsetof(LhDeviceAndIpInfo, Stored) == 21, "Stored");
_Static_assert(sizeof(LhAllInfo) == 334, "LhAllInfo");
_Static_assert(offsetof(LhAllInfo, Current) == 34, "Current");
_Static_assert(offsetof(LhAllInfo, DeviceName) == 46, "DeviceName");
_Static_assert(offsetof(LhAllInfo, HardwareLine) == 302, "HardwareLine");
_Static_assert(offsetof(LhAllInfo, Item7Present) == 333, "Item7Present");

/* The export's type as a C caller sees it. */
LhStatus (*const lh_all_info_export)(int, LhAllInfo*, uint32_t, uint32_t*, uint32_t) = LHMacGetAllInfoForAllDevices;
