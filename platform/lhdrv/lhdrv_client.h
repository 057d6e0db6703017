/* Client side of lhdrvd: the device interface LHLib uses in place of the driver's device
 * "\\.\LHDrv" (open, control codes, overlapped reads and writes, cancel, close).
 *
 * Every function returns a 32-bit system status (lhdrv_ioctl.h). A handle is one
 * connection to the service; it may hold one adapter. Reads and writes are overlapped: the
 * caller's LhDrvOverlapped and buffer must stay valid until the request has completed, been
 * cancelled and awaited, or the handle has been closed. Completion is tested without waiting
 * with LhDrvGetOverlappedResult(..., 0). No function creates a thread; completions are
 * taken from the connection whenever the caller enters the library. */
#ifndef LHDRV_CLIENT_H
#define LHDRV_CLIENT_H

#include "lhdrv_ioctl.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t LhDrvHandle;
#define LHDRV_INVALID_HANDLE ((LhDrvHandle)-1)

typedef struct LhDrvOverlapped {
  uint32_t Status;      /* LHDRV_STATUS_PENDING while in flight, then the final status */
  uint32_t Information; /* bytes read, written or returned */
  uint32_t Tag;         /* the library's own */
  uint32_t Reserved;
} LhDrvOverlapped;

/* Connects to the service at socketPath (NULL: $LHDRV_SOCKET, else LHDRV_DEFAULT_SOCKET).
 * LHDRV_STATUS_OBJECT_NAME_NOT_FOUND when the service does not run, LHDRV_STATUS_ACCESS_DENIED
 * when the caller is neither root nor in the service's group. */
uint32_t LhDrvOpen(const char* socketPath, LhDrvHandle* handle);

/* Synchronous control code; *bytesReturned (may be NULL) gets the output length. A success
 * status may be informational (0x102 from IOCTL_NDISIO_BIND_WAIT): test with LHDRV_NT_SUCCESS. */
uint32_t LhDrvDeviceIoControl(LhDrvHandle handle, uint32_t code, const void* input, uint32_t inputLength, void* output,
                              uint32_t outputLength, uint32_t* bytesReturned);

/* Overlapped control code (IOCTL_NDISIO_WAIT_STATUS stays pending until a status arrives). */
uint32_t LhDrvDeviceIoControlEx(LhDrvHandle handle, uint32_t code, const void* input, uint32_t inputLength,
                                void* output, uint32_t outputLength, LhDrvOverlapped* overlapped);

/* Posts a read of one whole frame into buffer. Returns LHDRV_STATUS_PENDING, the final status
 * when it completed at once, or a failure when it could not be posted. */
uint32_t LhDrvRead(LhDrvHandle handle, void* buffer, uint32_t length, LhDrvOverlapped* overlapped);

/* Posts a write of one whole frame (copied at once). Same results as LhDrvRead. */
uint32_t LhDrvWrite(LhDrvHandle handle, const void* frame, uint32_t length, LhDrvOverlapped* overlapped);

/* The request's final status and *bytes (may be NULL); with wait == 0 returns
 * LHDRV_STATUS_PENDING at once while the request is still in flight. */
uint32_t LhDrvGetOverlappedResult(LhDrvHandle handle, LhDrvOverlapped* overlapped, uint32_t* bytes, int wait);

/* Takes every completion that has arrived on the connection; when none has, waits up to
 * timeoutMs for one (0: no waiting). LHDRV_STATUS_SUCCESS when something was taken,
 * LHDRV_STATUS_TIMEOUT when nothing came. The requests' states are then in their overlapped
 * blocks (Status other than LHDRV_STATUS_PENDING), to be looked at without a further call. */
uint32_t LhDrvWaitForCompletion(LhDrvHandle handle, uint32_t timeoutMs);

/* Asks the service to cancel one request (overlapped) or every read, write and status request
 * of the handle (NULL); cancelled requests complete with LHDRV_STATUS_CANCELLED.
 * LHDRV_STATUS_NOT_FOUND when the given request is not in flight. */
uint32_t LhDrvCancelIo(LhDrvHandle handle, LhDrvOverlapped* overlapped);

/* Cancels every request of the handle and waits until all of them have completed, so that
 * their overlapped blocks and buffers can be reused. */
uint32_t LhDrvCancelIoWait(LhDrvHandle handle);

/* Closes the connection: the service releases the adapter and cancels the handle's reads;
 * requests still in flight are marked LHDRV_STATUS_CANCELLED and never touched again. */
uint32_t LhDrvClose(LhDrvHandle handle);

#ifdef __cplusplus
}
#endif

#endif
