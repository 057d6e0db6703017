#include "core/deviceserver/device_server_maintenance.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/debug_output.hpp"
#include "core/base/string_table.hpp"
#include "core/base/unique_fd.hpp"
#include "core/deviceserver/device_server_config.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/firmware_package.hpp"
#include "core/files/profile_file.hpp"
#include "core/net/http_session.hpp"
#include "core/table/device_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <atomic>
#include <string>
#include <thread>

namespace lh::console {
namespace {

constexpr const char* kNoIpAddress = "No IP address is available for the device\n";
constexpr const char* kDuplicateIpAddress = "Duplicate IP address detected !\t\n";
constexpr const char* kAcceptedIp = " accepted the new IP information";
constexpr const char* kRefusedIp = " didn't accept the new IP information";

// The upload whose progress the loaders' callback reports; the loaders take a plain function.
std::atomic<FamilyUi*> g_progressUi{nullptr};

class ProgressTarget {
 public:
  explicit ProgressTarget(FamilyUi* ui) : saved_(g_progressUi.exchange(ui)) {}
  ~ProgressTarget() { g_progressUi.store(saved_); }
  ProgressTarget(const ProgressTarget&) = delete;
  ProgressTarget& operator=(const ProgressTarget&) = delete;

 private:
  FamilyUi* saved_;
};

bool InSecureMode(std::uint8_t flags) {
  return (flags & capability::kSecureChannel) != 0 && (flags & capability::kWebReboot) == 0;
}

bool UnusableAddress(const std::string& ip) { return ip == "0.0.0.0" || ip == "255.255.255.255" || !IpTextToBytes(ip); }

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The image, opened once and found to be a regular file that can be read. The loaders get this
// very file by its descriptor's name: nothing put in its place while the device reboots into
// its loader is sent instead (only without /proc do they get the path itself).
class OpenImage {
 public:
  explicit OpenImage(const std::string& path) {
    // Non-blocking, so that naming a pipe cannot hang the open.
    fd_.Reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd_ || fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string byFd = "/proc/self/fd/" + std::to_string(fd_.Get());
    struct stat named {};
    const bool same = stat(byFd.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
    path_ = same ? byFd : path;
  }
  // "" when the image is no regular file that can be read.
  const std::string& Path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace

std::string FirmwareProgressText(int code) {
  switch (code) {
    case 1: return "Waiting for the device to respond ...";
    case 2: return "Sending firmware binary to device ...";
    case 3: return "Starting to burn the firmware binary to flash ...";
    case 4: return "Rebooting the device ...";
    case 5: return "Establishing a connection to the device ...";
    default: return {};
  }
}

void FirmwareProgressCallback(int code) {
  const std::string text = FirmwareProgressText(code);
  FamilyUi* ui = g_progressUi.load();
  if (ui && !text.empty()) ui->SetProgressText(text);
}

bool NeedsNxbinImage(std::string_view macText) {
  const auto mac = MacTextToBytes(macText);
  return mac && (*mac)[3] >= 0x40 && (*mac)[3] <= 0x52;
}

CDeviceServerMaintenance::CDeviceServerMaintenance(DeviceMaintenanceServices services, DeviceMaintenanceTimings timings)
    : s_(std::move(services)), t_(std::move(timings)), out_(s_, nullptr, t_.wait) {}

void CDeviceServerMaintenance::LogDeviceEvent(const DeviceRecord& row, const std::string& ending) const {
  if (out_.DeviceEventsOn(row)) s_.eventLog->LogEvent(1, Quoted(row.Name) + ending);
}

std::optional<DeviceRecord> CDeviceServerMaintenance::Row(const std::string& name) const {
  if (!s_.table) return std::nullopt;
  return s_.table->GetNode(name);
}

bool CDeviceServerMaintenance::UsableRemoteAddress(const DeviceRecord& row) const {
  if (UnusableAddress(row.IpAddress)) {
    DebugOutput(kNoIpAddress);
    return false;
  }
  if (!s_.table->IsIpUnique(row.Name, row.IpAddress)) {
    DebugOutput(kDuplicateIpAddress);
    return false;
  }
  return true;
}

// ---- Reboot.

int CDeviceServerMaintenance::RebootDevice(const std::string& name) {
  const std::optional<DeviceRecord> found = Row(name);
  if (!found) return 0;
  const DeviceRecord& row = *found;
  bool done = false;
  if (row.DetectionType == DetectionType::Local) {
    const auto mac = MacTextToBytes(row.MacAddress);
    done = mac && s_.protocol && s_.protocol->MacResetDevice(mac->data()) == LH_STATUS_SUCCESS;
  } else if (UsableRemoteAddress(row)) {
    if (InSecureMode(row.CapabilityFlags)) {
      done = s_.secure && s_.secure->SendSecureReboot(row.IpAddress) != 0;
    } else {
      const auto address = IpTextToBytes(row.IpAddress);
      done = s_.protocol && s_.protocol->IpResetDevice(address->data()) == LH_STATUS_SUCCESS;
    }
  }
  if (done) {
    s_.table->SetNodeStatus(name, DeviceStatus::Rebooting);
    LogDeviceEvent(row, LoadResString(str::kIsRebooting));
    return 1;
  }
  DebugOutput("Cannot reboot device " + row.MacAddress + "\n");
  s_.table->SetNodeStatus(name, DeviceStatus::RebootFailed);
  LogDeviceEvent(row, LoadResString(str::kFailedToReboot));
  return 0;
}

int CDeviceServerMaintenance::WebRebootDevice(const std::string& name) {
  const std::optional<DeviceRecord> found = Row(name);
  if (!found) return 0;
  const DeviceRecord& row = *found;
  const std::string url = s_.table->GetNodeBaseUrl(name, false);
  if (url.empty()) {
    DebugOutput("Cannot reboot device " + row.MacAddress + "\n");
    s_.table->SetNodeStatus(name, DeviceStatus::RebootFailed);
    LogDeviceEvent(row, LoadResString(str::kFailedToReboot));
    return 0;
  }
  if (!s_.http) return 0;
  DeviceAccess access;
  access.secured = IsSecuredDevice(row.CapabilityFlags);
  const HttpConnectionPtr connection = s_.http->OpenConnection(url, access);
  if (!connection) return 0;
  const std::string reply =
      ReplyOrEmpty(s_.http->SendHttpRequest(connection.get(), "/goforms/resetUnit", HttpVerb::Post, nullptr, 0, false));
  if (reply.empty()) return 0;
  s_.table->SetNodeStatus(name, DeviceStatus::Rebooting);
  LogDeviceEvent(row, LoadResString(str::kIsRebooting));
  return 1;
}

// ---- IP settings and boot loader time-out.

int CDeviceServerMaintenance::SetDeviceIpInfo(const std::string& name) {
  const std::optional<DeviceRecord> found = Row(name);
  if (!found) return 0;
  const DeviceRecord& row = *found;
  // Always by layer 2, to the MAC: the address may be the very thing being changed.
  const auto mac = MacTextToBytes(row.MacAddress);
  const auto ip = IpTextToBytes(row.IpAddress), mask = IpTextToBytes(row.SubnetMask),
             gateway = IpTextToBytes(row.DefaultGateway);
  bool done = false;
  // Text that is no address is never sent as one.
  if (mac && ip && mask && gateway && s_.protocol) {
    lhlib::IpInfo info{};
    std::copy(ip->begin(), ip->end(), info.Address);
    std::copy(mask->begin(), mask->end(), info.Mask);
    std::copy(gateway->begin(), gateway->end(), info.Gateway);
    done = s_.protocol->MacSetDeviceIpInfo(mac->data(), &info) == LH_STATUS_SUCCESS;
  }
  if (done) {
    LogDeviceEvent(row, kAcceptedIp);
    return 1;
  }
  DebugOutput("Cannot update IpInfo of device " + row.MacAddress + "\n");
  LogDeviceEvent(row, kRefusedIp);
  return 0;
}

int CDeviceServerMaintenance::SetBootloaderTimeout(const std::string& name) {
  const std::optional<DeviceRecord> found = Row(name);
  if (!found) return 0;
  const DeviceRecord& row = *found;
  // 0.0.0.0 would reach this host's own port, not a device.
  const auto address = IpTextToBytes(row.IpAddress);
  const bool done = !UnusableAddress(row.IpAddress) && s_.protocol &&
                    s_.protocol->IpSetDeviceBootTimeout(address->data(), row.BootTimeout) == LH_STATUS_SUCCESS;
  if (done) return 1;
  DebugOutput("Cannot SET Bootloader timeout of device " + row.MacAddress + "\n");
  return 0;
}

// ---- Firmware upload.

// The image to send: the file itself, or the first fitting item of a package, taken out into
// a private folder under its cleaned base name and removed with the folder afterwards.
class CDeviceServerMaintenance::ImageChoice {
 public:
  ImageChoice(const CDeviceServerMaintenance& layer, const std::string& path, const std::string& mac) {
    if (!EndsWith(path, kPackageExtension)) {
      image_ = path;
      return;
    }
    const std::string suffix = NeedsNxbinImage(mac) ? ".nxbin" : ".bin";
    ArchiveHandle* archive = OpenArchive(path);
    if (!archive) return;
    ArchiveItem item;
    const int count = GetArchiveItem(archive, -1, &item) == kArchiveOk ? item.index : 0;
    for (int i = 0; i < count; ++i) {
      // A package that cannot be read through is not searched any further.
      if (GetArchiveItem(archive, i, &item) != kArchiveOk) break;
      // A folder is never an image, whatever its name.
      if ((item.attributes & kAttrDirectory) != 0) continue;
      if (item.name.find(suffix) == std::string::npos) continue;
      // An item whose name still names a package is refused, as a file of that name would be.
      if (item.name.find(kPackageExtension) != std::string::npos) break;
      folder_ = std::make_unique<PrivateTempFolder>(layer.t_.tempParent);
      const std::string target = folder_->FileFor(item.name);
      // A damaged item (its CRC among the checks) is never sent, not even in part; one larger
      // than any image the loaders send is not even written.
      if (!target.empty() && ExtractArchiveItem(archive, i, target, lhlib::kMaxFirmwareImageBytes) == kArchiveOk) {
        image_ = target;
        layer.out_.Wait(layer.t_.pause);
      }
      break;
    }
    CloseArchive(archive);
  }
  // "" when there is nothing to send.
  const std::string& Image() const { return image_; }

 private:
  std::unique_ptr<PrivateTempFolder> folder_;
  std::string image_;
};

int CDeviceServerMaintenance::UploadFirmware(const std::string& path, const std::string& name) {
  out_.Busy(LoadResString(str::kUploadingFirmware));
  out_.Step(t_.pause, "Uploading firmware to " + Quoted(TrimLeadingBlanks(name)));
  if (!s_.table) return FailUpload(name);
  s_.table->SetNodeStatus(name, DeviceStatus::UploadingFirmware);
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return FailUpload(name);
  const ImageChoice choice(*this, path, row->MacAddress);
  const std::string& image = choice.Image();
  if (image.empty() || image.find(kPackageExtension) != std::string::npos) return FailUpload(name);
  // Checked before any device is rebooted for it.
  const OpenImage opened(image);
  if (opened.Path().empty()) return FailUpload(name);
  const int result = SendFirmware(*row, opened.Path());
  out_.Ready();
  return result;
}

int CDeviceServerMaintenance::FailUpload(const std::string& name) {
  if (s_.table) s_.table->SetNodeStatus(name, DeviceStatus::FirmwareUploadFailed);
  out_.Ready();
  return 0;
}

int CDeviceServerMaintenance::SendFirmware(const DeviceRecord& row, const std::string& image) {
  const ProgressTarget progress(s_.ui);
  const bool secure = InSecureMode(row.CapabilityFlags);
  const auto rebootFirst = [&] {
    // Tried once; the upload goes on whatever it gives.
    out_.Step(t_.pause, "Rebooting " + Quoted(row.Name));
    if (s_.secure) s_.secure->SendSecureReboot(row.IpAddress);
  };
  lhlib::LhStatus status = LH_STATUS_UNSUCCESSFUL;
  const char* failure = nullptr;
  if (row.DetectionType == DetectionType::Local) {
    if (secure && !UnusableAddress(row.IpAddress) && s_.table->IsIpUnique(row.Name, row.IpAddress)) rebootFirst();
    out_.Wait(t_.pause);
    const auto mac = MacTextToBytes(row.MacAddress);
    if (mac && s_.protocol)
      status = s_.protocol->MacLoadFirmwareFileToDevice(mac->data(), image.c_str(), &FirmwareProgressCallback);
    failure = "Cannot upload firmware to device ";
  } else {
    if (!UsableRemoteAddress(row)) {
      s_.table->SetNodeStatus(row.Name, DeviceStatus::FirmwareUploadFailed);
      return 0;
    }
    if (secure) rebootFirst();
    out_.Wait(t_.pause);
    const auto address = IpTextToBytes(row.IpAddress);
    if (s_.protocol)
      status = s_.protocol->IpLoadFirmwareFileToDevice(address->data(), image.c_str(), &FirmwareProgressCallback);
    failure = "Failed to upload firmware to device ";
  }
  if (status == LH_STATUS_SUCCESS) {
    s_.table->SetNodeStatus(row.Name, DeviceStatus::FirmwareUploaded);
    return 1;
  }
  DebugOutput(failure + row.MacAddress + " (" + row.IpAddress + ")\n");
  s_.table->SetNodeStatus(row.Name, DeviceStatus::FirmwareUploadFailed);
  return 0;
}

// ---- The table's other device-server commands.

int CDeviceServerMaintenance::LoadConfigFileIntoDevice(const std::string& path, const std::string& name, int apply,
                                                       std::vector<std::string>* selection,
                                                       std::vector<std::string>* lines) {
  return others_ ? others_->LoadConfigFileIntoDevice(path, name, apply, selection, lines) : 0;
}

int CDeviceServerMaintenance::SaveDeviceConfigToFile(const std::string& name, const std::string& path) {
  return others_ ? others_->SaveDeviceConfigToFile(name, path) : 0;
}

}  // namespace lh::console
