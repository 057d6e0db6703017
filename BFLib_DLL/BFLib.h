/* Public interface of libBFLib.so, the switch protocol library: C exports over the
 * fixed-layout SwitchRecord. Every function returns a UdpLibResult: 0 (or a count) on
 * success, -1 no reply or no network, -2 bad argument, -3 socket or send failure, -4 a reply
 * that failed validation or reported failure, -6 the switch answered with an error text.
 * Calls block their caller (one to several seconds per local IPv4 address), keep no state
 * and may run on several threads at once. */
#ifndef BFLIB_H
#define BFLIB_H

#include <stdint.h>

#ifdef __cplusplus
#define BFLIB_API extern "C" __attribute__((visibility("default")))
#else
#define BFLIB_API __attribute__((visibility("default")))
#endif

/* The two vendor names a switch may report (TLV 1, seven letters, no terminator): the
 * maker's first, the switch hardware maker's second. Command records carry the first. */
#define BF_VENDOR_NAME_LENGTH 7
#define BF_VENDOR_MAKER "Vardane"
#define BF_VENDOR_HARDWARE "Fellnet"

/* A search always gets an array of this many zero-filled records. */
#define BF_SEARCH_RECORDS 255

/* What BFSchNetWorkMsg hands its callback for every switch stored. */
#define BF_SWITCH_FOUND_MESSAGE 0x80C8u

#pragma pack(push, 1)
/* One switch, 144 bytes; callers read it by offset. Addresses are four bytes in network
 * order. Text fields always end with a zero byte inside their field. */
typedef struct SwitchRecord {
  char VendorName[32];       /*   0: TLV 1, seven letters, zero-filled after */
  char ModelName[32];        /*  32: TLV 2 */
  uint8_t MacAddress[6];     /*  64: TLV 3 */
  uint8_t Zero1;             /*  70 */
  uint8_t IpAddress[4];      /*  71: TLV 4 */
  uint8_t Zero2;             /*  75 */
  uint8_t SubnetMask[4];     /*  76: TLV 5 */
  uint8_t Zero3;             /*  80 */
  uint8_t DefaultGateway[4]; /* 81: TLV 6 */
  uint8_t Zero4;             /*  85 */
  char FirmwareVersion[16];  /*  86: TLV 34 before "(" */
  char FirmwareBuild[16];    /* 102: TLV 34 after "(", without the closing ")" */
  uint8_t Value9[5];         /* 118: TLV 9, kept and not interpreted */
  uint8_t DhcpFlag[4];       /* 123: TLV 14 as received; DHCP is on when byte 0 or byte 3 is non-zero */
  uint8_t Reserved[17];      /* 127 */
} SwitchRecord;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(SwitchRecord) == 144, "SwitchRecord is 144 bytes");
#else
_Static_assert(sizeof(SwitchRecord) == 144, "SwitchRecord is 144 bytes");
#endif

/* Takes the place of posting a window message: called on the searching thread, right after
 * record `wParam` was stored, with message BF_SWITCH_FOUND_MESSAGE and lParam 0. */
typedef void (*BFSwitchFoundCallback)(void* context, unsigned int message, uintptr_t wParam, intptr_t lParam);

/* Search: fills up to BF_SEARCH_RECORDS records; returns how many, or -1. */
BFLIB_API int BFSchNetWork(SwitchRecord* records);
/* As BFSchNetWork; calls `callback` (when given) for every switch stored. */
BFLIB_API int BFSchNetWorkMsg(SwitchRecord* records, BFSwitchFoundCallback callback, void* context);
/* flag 0 static, 1 DHCP. A valid reply writes the new address, mask, gateway and DHCP flag
 * back into the record. */
BFLIB_API int BFModDhcpSettings(SwitchRecord* record, int flag);
/* Dotted texts; an absent one sends the record's current value (not all three absent). */
BFLIB_API int BFModIPSettings(SwitchRecord* record, const char* ipAddress, const char* subnetMask,
                              const char* defaultGateway);
/* Consecutive addresses from firstIp to lastIp (same first three octets) for records[0],
 * records[1], ...; at most `count` records are used, and the run stops at the first record
 * without an accepted vendor name. */
BFLIB_API int BFAssignGroupIP(SwitchRecord* records, int count, const char* firstIp, const char* lastIp,
                              const char* subnetMask);
/* Reads the switch's configuration into localPath (replaced only by a complete copy). */
BFLIB_API int BFBackupFile(SwitchRecord* record, const char* localPath);
BFLIB_API int BFRestoreFile(SwitchRecord* record, const char* localPath);
BFLIB_API int BFLoadDefaultFile(SwitchRecord* record);
/* Writes the image, asks for the upgrade and reboots the switch. */
BFLIB_API int BFFWUpgrade(SwitchRecord* record, const char* imagePath);
BFLIB_API int BFReboot(SwitchRecord* record);
/* Writes the boot-loader image, asks for the upgrade and, once acknowledged, reboots. */
BFLIB_API int BFBLUpgrade(SwitchRecord* record, const char* imagePath);
/* LED locator: flag non-zero on, 0 off. */
BFLIB_API int BFSignal(SwitchRecord* record, int flag);
BFLIB_API int BFFactoryDefault(SwitchRecord* record);
/* The SFP test's data (or, with -6, the switch's error text, zero-terminated) goes into
 * buffer, at most bufferSize bytes; *length gets how many were stored. buffer and length may
 * be absent. */
BFLIB_API int BFSFPTest(SwitchRecord* record, uint8_t* buffer, int bufferSize, int* length);

#endif
