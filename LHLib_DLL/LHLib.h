/* Public interface of libLHLib.so: C exports over fixed-layout records. Calls must not
 * overlap; each returns an LH_STATUS_ value unless said otherwise. */
#ifndef LHLIB_H
#define LHLIB_H

#include <stdint.h>

#ifdef __cplusplus
#define LHLIB_API extern "C" __attribute__((visibility("default")))
#else
#define LHLIB_API __attribute__((visibility("default")))
#endif

typedef uint32_t LhStatus;

#define LH_STATUS_SUCCESS 0x00000000u
/* The two for-all queries: at least one device answered. */
#define LH_STATUS_SOME_ANSWERED 0x00000001u
#define LH_STATUS_UNSUCCESSFUL 0xC0000001u
#define LH_STATUS_INVALID_PARAMETER 0xC000000Du
#define LH_STATUS_INSUFFICIENT_RESOURCES 0xC000009Au
#define LH_STATUS_DEVICE_DOES_NOT_EXIST 0xC00000C0u
#define LH_STATUS_NOT_FOUND 0xC0000225u

/* Version of the LhAllInfo layout below; the console refuses anything older. */
#define LH_ALLINFO_STRUCTURE_VERSION 5

/* The flags of the two for-all queries. */
#define LH_FLAG_FAMILY_ONLY 0x01u           /* family members only */
#define LH_FLAG_NO_IP_INFO 0x02u            /* no IP settings phase */
#define LH_FLAG_SECOND_LINE_ONLY 0x04u      /* second hardware line only */
#define LH_FLAG_NO_SECOND_LINE 0x08u        /* no second hardware line */
#define LH_FLAG_CURRENT_SETTINGS_ONLY 0x10u /* current settings only */
#define LH_FLAG_OUTSIDE_FIRM_ONLY 0x20u     /* the outside firm's devices only */

/* What a firmware load reports through its callback, on the caller's thread. */
#define LH_PROGRESS_WAIT_FOR_DEVICE 1 /* the TCP loader has reset the device and waits for it */
#define LH_PROGRESS_SEND_IMAGE 2      /* the transfer starts */
#define LH_PROGRESS_IMAGE_SENT 3      /* every chunk was taken; the device is told to start the image */
#define LH_PROGRESS_RESET_DEVICE 4    /* the device was found and is being reset */
#define LH_PROGRESS_CONNECT 5         /* the adapter or the connection for the transfer is being opened */

/* Takes an LH_PROGRESS_ value; may be null. */
typedef void (*LhProgressCallback)(int code);

#pragma pack(push, 1)

/* Address, mask and gateway, each four bytes in network order (12 bytes). */
typedef struct LhIpInfo {
  uint8_t Address[4];
  uint8_t Mask[4];
  uint8_t Gateway[4];
} LhIpInfo;

/* The fixed fields of a device's identity reply, shared by both device records (20 bytes). */
typedef struct LhDeviceIdentity {
  uint8_t HubMac[6];
  uint8_t Flags;
  uint8_t ModelId[4]; /* big-endian as received */
  uint8_t ArchId;
  uint8_t NumPorts;
  uint8_t ProgramId[2]; /* big-endian as received */
  uint8_t BoardRev;
  uint8_t BootMajor;
  uint8_t BootMinor;
  uint8_t AppMajor; /* of application entry 0 */
  uint8_t AppMinor;
} LhDeviceIdentity;

/* 33 bytes. */
typedef struct LhDeviceAndIpInfo {
  LhDeviceIdentity Id;
  uint8_t StoredValid;
  LhIpInfo Stored;
} LhDeviceAndIpInfo;

/* 334 bytes; callers read it by offset. */
typedef struct LhAllInfo {
  LhDeviceIdentity Id;
  uint8_t StoredValid;
  LhIpInfo Stored;
  uint8_t CurrentValid;
  LhIpInfo Current;
  char DeviceName[256]; /* item type 1, always zero-terminated */
  uint8_t HardwareLine; /* 1 marks the second hardware line */
  uint8_t CapabilityFlags;
  uint8_t BootTimeout;
  uint8_t BootTimeoutPresent;
  uint8_t Item4;
  uint8_t Item5[4];
  uint8_t Item6[16];
  uint8_t Item7[6];
  uint8_t Item7Present;
} LhAllInfo;

#pragma pack(pop)

/* Every device on every adapter, with its IP settings. flags: LH_FLAG_ values. Returns
 * LH_STATUS_SOME_ANSWERED when any answered. */
LHLIB_API LhStatus LHMacGetAllInfoForAllDevices(int version, LhAllInfo* records, uint32_t count, uint32_t* found,
                                                uint32_t flags);
LHLIB_API LhStatus LHMacGetDeviceAndIpInfoForAllDevices(LhDeviceAndIpInfo* records, uint32_t count, uint32_t* found,
                                                        uint32_t flags);
/* The identity reply of one device from its data on (frame offset 20 = buffer offset 0). */
LHLIB_API LhStatus LHMacGetDeviceInfo(const uint8_t* mac, uint8_t* buffer, uint32_t length, uint32_t* received);
LHLIB_API LhStatus LHMacGetDeviceIpInfo(const uint8_t* mac, LhIpInfo* stored, LhIpInfo* current);
LHLIB_API LhStatus LHMacSetDeviceIpInfo(const uint8_t* mac, const LhIpInfo* settings);
/* A null or broadcast MAC resets every device. */
LHLIB_API LhStatus LHMacResetDevice(const uint8_t* mac);
LHLIB_API LhStatus LHMacGetDeviceMacList(uint8_t (*macs)[6], uint32_t count, uint32_t* found);
/* Loads a firmware image file into one device over layer 2; 0 or LH_STATUS_UNSUCCESSFUL.
 * callback may be null. */
LHLIB_API LhStatus LHMacLoadFirmwareFileToDevice(const uint8_t* mac, const char* path, LhProgressCallback callback);

/* Device servers over TCP port 4606. address: 4 bytes, network order. */
/* The information reply, up to size bytes (at most 532); the count is not reported. */
LHLIB_API LhStatus LHIpGetDeviceInfo(const uint8_t* address, uint8_t* buffer, int size, void* reserved);
LHLIB_API LhStatus LHIpResetDevice(const uint8_t* address);
LHLIB_API LhStatus LHIpGetDeviceBootTimeout(const uint8_t* address, uint8_t* value);
/* The low byte of value is sent. */
LHLIB_API LhStatus LHIpSetDeviceBootTimeout(const uint8_t* address, uint32_t value);
/* 0, LH_STATUS_UNSUCCESSFUL, LH_STATUS_INSUFFICIENT_RESOURCES, or the system's error code
 * when the file cannot be opened. */
LHLIB_API LhStatus LHIpLoadFirmwareFileToDevice(const uint8_t* address, const char* path, LhProgressCallback callback);
/* 0xFFFFFFFF clears the default adapter. */
LHLIB_API LhStatus LHMacSetDefaultNicIndex(uint32_t index);
LHLIB_API int LHMacGetCurrentAllInfoStructureVersion(void);
/* 1 when the service command ran to its end, 0 when it could not be run. */
LHLIB_API uint8_t LHStartProtocolDriver(void);
LHLIB_API uint8_t LHStopProtocolDriver(void);

#endif /* LHLIB_H */
