// Opens the service as a separate process (and whatever user it runs as) and prints what it
// got: "open=0x........" and, when an adapter is named, "adapter=0x........".
#include "lhdrv_client.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lhdrv_probe SOCKET [ADAPTER]\n");
    return 2;
  }
  LhDrvHandle h;
  const uint32_t st = LhDrvOpen(argv[1], &h);
  std::printf("open=0x%08X\n", st);
  if (st != LHDRV_STATUS_SUCCESS) return 0;
  if (argc > 2) {
    std::u16string name;
    for (const char* p = argv[2]; *p; ++p) name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    const uint32_t a = LhDrvDeviceIoControl(h, IOCTL_NDISIO_OPEN_ADAPTER, name.data(),
                                            static_cast<uint32_t>(name.size() * 2), nullptr, 0, nullptr);
    std::printf("adapter=0x%08X\n", a);
  }
  LhDrvClose(h);
  return 0;
}
