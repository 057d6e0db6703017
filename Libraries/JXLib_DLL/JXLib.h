/* Public interface of libJXLib.so: discovery, reboot, network restart and IP settings of
 * Jaxter IO-Link masters over UDP port 4606. Plain C exports over caller-owned records;
 * every function returns a UdpLibResult (0 or a count on success, negative on failure). */
#ifndef JXLIB_H
#define JXLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define JXLIB_EXTERN_C extern "C"
#else
#define JXLIB_EXTERN_C
#endif
#define JXLIB_API JXLIB_EXTERN_C __attribute__((visibility("default")))

/* One discovered master (320 bytes). Texts are zero-terminated within their fields; the
 * addresses are four bytes in network order followed by a zero byte. */
typedef struct JxDeviceRecord {
  int32_t Status;      /* 1 answered normally, 0 the reply carried status 0 */
  uint8_t Item36[32];  /* a 32-byte value the console does not interpret */
  char Identifier[32]; /* the serial number */
  char Text[32];       /* item 18, not interpreted */
  char ModelName[32];  /* the long model name */
  char SoftwareVersion[64];
  uint8_t MacAddress[7]; /* six bytes and a zero byte */
  uint8_t IpAddress[5];  /* configured settings */
  uint8_t SubnetMask[5];
  uint8_t DefaultGateway[5];
  uint8_t Reserved1[2];
  int32_t Dhcp;                /* 0 off, 1 on */
  int32_t SecondFlag;          /* the second on/off setting */
  uint8_t CurrentIpAddress[5]; /* settings in use */
  uint8_t CurrentSubnetMask[5];
  uint8_t CurrentDefaultGateway[5];
  uint8_t Reserved2[41];
  int32_t CapabilityFlags; /* the capability byte in the low byte */
  char TextSetting[32];
} JxDeviceRecord;

/* The in-out record of JXSetIPSettings (56 bytes). An address whose first byte is 0, a flag
 * other than 0 or 1 and an empty text are left out of the request. */
typedef struct JxIpSettings {
  uint8_t IpAddress[5];
  uint8_t SubnetMask[5];
  uint8_t DefaultGateway[5];
  uint8_t Reserved;
  int32_t Dhcp;
  int32_t SecondFlag;
  char TextSetting[32];
} JxIpSettings;

#ifdef __cplusplus
#define JXLIB_STATIC_ASSERT static_assert
#else
#define JXLIB_STATIC_ASSERT _Static_assert
#endif

JXLIB_STATIC_ASSERT(sizeof(JxDeviceRecord) == 320, "JxDeviceRecord is 320 bytes");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, Item36) == 4, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, Identifier) == 36, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, Text) == 68, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, ModelName) == 100, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, SoftwareVersion) == 132, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, MacAddress) == 196, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, IpAddress) == 203, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, SubnetMask) == 208, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, DefaultGateway) == 213, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, Reserved1) == 218, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, Dhcp) == 220, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, SecondFlag) == 224, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, CurrentIpAddress) == 228, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, CurrentSubnetMask) == 233, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, CurrentDefaultGateway) == 238, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, Reserved2) == 243, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, CapabilityFlags) == 284, "JxDeviceRecord layout");
JXLIB_STATIC_ASSERT(offsetof(JxDeviceRecord, TextSetting) == 288, "JxDeviceRecord layout");

JXLIB_STATIC_ASSERT(sizeof(JxIpSettings) == 56, "JxIpSettings is 56 bytes");
JXLIB_STATIC_ASSERT(offsetof(JxIpSettings, SubnetMask) == 5, "JxIpSettings layout");
JXLIB_STATIC_ASSERT(offsetof(JxIpSettings, DefaultGateway) == 10, "JxIpSettings layout");
JXLIB_STATIC_ASSERT(offsetof(JxIpSettings, Reserved) == 15, "JxIpSettings layout");
JXLIB_STATIC_ASSERT(offsetof(JxIpSettings, Dhcp) == 16, "JxIpSettings layout");
JXLIB_STATIC_ASSERT(offsetof(JxIpSettings, SecondFlag) == 20, "JxIpSettings layout");
JXLIB_STATIC_ASSERT(offsetof(JxIpSettings, TextSetting) == 24, "JxIpSettings layout");

/* Discovery fills at most 255 records of `records`. */
#define JX_MAX_DEVICE_RECORDS 255

/* Every master that hears the request (or only the one whose identifier is given) on every
 * local address; returns the number of records stored, -1, or -2 without an array or with
 * a destination that is not a dotted address. */
JXLIB_API int JXDiscovery(JxDeviceRecord* records, const char* destination, const char* identifier);

/* Writes IP settings; `settings` returns what the master reported. 0 (also when nothing
 * answered), -1, -2, or -4 when a master reported status 0. */
JXLIB_API int JXSetIPSettings(JxIpSettings* settings, const char* destination, const char* identifier);

/* 0 (also when nothing answered), -1, -2, or -4 for a reply that failed its check or
 * reported status 0. */
JXLIB_API int JXReboot(const char* destination, const char* identifier);
JXLIB_API int JXNetRestart(const char* destination, const char* identifier);

#endif
