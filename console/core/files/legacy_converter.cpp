/*
 * Turns a configuration in which settings sit under descriptive group names into one block section
 * with short keys, and proposes a file name for the result. Two row tables pair a source group and
 * item with a target section and key, and the port table is run once for each of the 32 port
 * numbers. Found values are first collected as ordinary sections in an in-memory scratch document.
 * Once all are in, the scratch text is passed over line by line and the group headers are
 * rewritten, so this step has to stay last. The file-level function wraps this between reading the
 * source and writing the target, and touches the target only after a successful conversion.
 */
#include "core/files/legacy_converter.hpp"

#include "core/base/console_helpers.hpp"
#include "ini/atomic_file.hpp"
#include "ini/ini_document.hpp"

#include <cstdio>

namespace lh::console {
namespace {

// One mapping: group and item say where a value is read, section and key where it is written. The
// pointers refer to string literals, so the tables can be constexpr and nothing has to be freed.
struct RowText {
  const char* group;
  const char* item;
  const char* section;
  const char* key;
};

// Source groups and target sections do not match one to one: "Network Settings" feeds both NETWORK
// and SERVER, and NETWORK also takes rows of "Security Settings". Row order matters, because a
// target section is created at the first row that finds a value.
constexpr RowText kGeneralRows[] = {
    {"Network Settings", "IP Address", "NETWORK", "Ipv4Addr"},
    {"Network Settings", "Subnet Mask", "NETWORK", "Ipv4Mask"},
    {"Network Settings", "Default Gateway", "NETWORK", "Ipv4Gate"},
    {"Security Settings", "Enable Telnet/ssh", "NETWORK", "TelnetEnable"},
    {"Security Settings", "Enable Secure Data Mode", "NETWORK", "SecureDataEnable"},
    {"Security Settings", "Enable Secure Config Mode", "NETWORK", "SecureConfigEnable"},
    {"Security Settings", "Enable Monitoring Secure Data via Telnet", "NETWORK", "SecureMonitorEnable"},
    {"Security Settings", "Enable SNMP", "NETWORK", "SnmpEnable"},
    {"Network Settings", "Bootloader Timeout", "NETWORK", "BootTimeout"},
    {"RFC1006 Settings", "TCP Port Number", "SERVER", "RFC1006ListenPort"},
    {"Network Settings", "Rx Polling Interval", "SERVER", "RxLoopTime"},
    {"Network Settings", "TCP Keepalive Timeout", "SERVER", "TcpKeepaliveTimeout"},
    {"Email Settings", "SMTP Server IP Address", "MAIL", "MailServerAddr"},
    {"Email Settings", "SMTP Sender Host Name", "MAIL", "MailHostName"},
    {"Email Settings", "Email Recipient", "MAIL", "MailRcptName"},
    {"Email Settings", "Email Sender", "MAIL", "MailSendName"},
    {"Email Settings", "Ketterly Bootup Message", "MAIL", "MailEnableMsgBootup"},
    {"Email Settings", "TCP Connection Message", "MAIL", "MailEnableMsgTcpLink"},
    {"Email Settings", "TCP Timeout Message", "MAIL", "MailEnableMsgTcpTimeout"},
    {"Email Settings", "TCP Host Disconnect Message", "MAIL", "MailEnableMsgTcpHost"},
    {"Email Settings", "MAC Connection Message", "MAIL", "MailEnableMsgMacLink"},
    {"Email Settings", "MAC Timeout Message", "MAIL", "MailEnableMsgMacTimeout"},
    {"Email Settings", "Port Opened Message (Driver)", "MAIL", "MailEnableMsgDrvPortOpen"},
    {"Email Settings", "Port Closed Message (Driver)", "MAIL", "MailEnableMsgDrvPortClose"},
    {"Email Settings", "Port Opened Message (Socket)", "MAIL", "MailEnableMsgSockPortOpen"},
    {"Email Settings", "Port Closed Message (Socket)", "MAIL", "MailEnableMsgSockPortClose"},
    {"Email Settings", "Web Server Login Message", "MAIL", "MailEnableMsgWebLogin"},
    {"Email Settings", "Web Server Login Error Message", "MAIL", "MailEnableMsgWebLoginErr"},
    {"Email Settings", "Telnet Login Message", "MAIL", "MailEnableMsgTelnetLogin"},
    {"Email Settings", "Telnet Login Error Message", "MAIL", "MailEnableMsgTelnetLoginErr"},
    {"Email Settings", "Telnet Connection Closed Message", "MAIL", "MailEnableMsgTelnetClose"},
    {"***", "***", "***", "***"},
};

// The number placeholders are filled by FillPortFormat for group, item and section, while the key
// is used as it stands. Mostly the group carries the port number, but the two TSAP rows carry it
// in the item: for port 3, "Local TSAP 03" of "RFC1006 Settings" goes to RFC1006LocalTSAP in
// PORT_3.
constexpr RowText kPortRows[] = {
    {"Port %02d Settings", "Port (Listen)", "PORT_%d", "TcpListenPort"},
    {"Port %02d Settings", "From Port", "PORT_%d", "TcpSrcPort"},
    {"Port %02d Settings", "Connect to", "PORT_%d", "TcpConnectToIP"},
    {"Port %02d Settings", "To Port", "PORT_%d", "TcpConnectToPort"},
    {"Port %02d Settings", "Enable", "PORT_%d", "TcpEnable"},
    {"Port %02d Settings", "Listen", "PORT_%d", "TcpListenEnable"},
    {"Port %02d Settings", "Connect On Always", "PORT_%d", "TcpConnectAlways"},
    {"Port %02d Settings", "Connect On Data", "PORT_%d", "TcpConnectOnData"},
    {"Port %02d Settings", "Connect On CD", "PORT_%d", "TcpConnectOnCD"},
    {"Port %02d Settings", "Connect On DSR", "PORT_%d", "TcpConnectOnDSR"},
    {"Port %02d Settings", "Disconnect On No CD", "PORT_%d", "TcpDisconnOnNoCD"},
    {"Port %02d Settings", "Disconnect On No DSR", "PORT_%d", "TcpDisconnOnNoDSR"},
    {"Port %02d Settings", "Disconnect On Idle", "PORT_%d", "TcpDisconnOnIdle"},
    {"Port %02d Settings", "Telnet Com Port Control", "PORT_%d", "TcpTelnetEnable"},
    {"Port %02d Settings", "Tx Complete After Close", "PORT_%d", "TcpTxCompleteOnClose"},
    {"Port %02d Settings", "UDP Listen Port", "PORT_%d", "UdpListenPort"},
    {"Port %02d Settings", "Serial To Ethernet", "PORT_%d", "UdpEnSerialToEth"},
    {"Port %02d Settings", "Ethernet To Serial", "PORT_%d", "UdpEnEthToSerial"},
    {"Port %02d Settings", "Ethernet Receive From Any IP Address", "PORT_%d", "UdpEnEthRcvAnyAddr"},
    {"Port %02d Settings", "UDP IP Address 1", "PORT_%d", "UdpDest1Addr"},
    {"Port %02d Settings", "UDP Target Port 1", "PORT_%d", "UdpDest1Port"},
    {"Port %02d Settings", "UDP Source Port 1", "PORT_%d", "UdpDest1SrcPort"},
    {"Port %02d Settings", "UDP IP Address 2", "PORT_%d", "UdpDest2Addr"},
    {"Port %02d Settings", "UDP Target Port 2", "PORT_%d", "UdpDest2Port"},
    {"Port %02d Settings", "UDP Source Port 2", "PORT_%d", "UdpDest2SrcPort"},
    {"Port %02d Settings", "UDP IP Address 3", "PORT_%d", "UdpDest3Addr"},
    {"Port %02d Settings", "UDP Target Port 3", "PORT_%d", "UdpDest3Port"},
    {"Port %02d Settings", "UDP Source Port 3", "PORT_%d", "UdpDest3SrcPort"},
    {"Port %02d Settings", "UDP IP Address 4", "PORT_%d", "UdpDest4Addr"},
    {"Port %02d Settings", "UDP Target Port 4", "PORT_%d", "UdpDest4Port"},
    {"Port %02d Settings", "UDP Source Port 4", "PORT_%d", "UdpDest4SrcPort"},
    {"Port %02d Settings", "UDP IP Address 5", "PORT_%d", "UdpDest5Addr"},
    {"Port %02d Settings", "UDP Target Port 5", "PORT_%d", "UdpDest5Port"},
    {"Port %02d Settings", "UDP Source Port 5", "PORT_%d", "UdpDest5SrcPort"},
    {"Port %02d Settings", "UDP IP Address 6", "PORT_%d", "UdpDest6Addr"},
    {"Port %02d Settings", "UDP Target Port 6", "PORT_%d", "UdpDest6Port"},
    {"Port %02d Settings", "UDP Source Port 6", "PORT_%d", "UdpDest6SrcPort"},
    {"Port %02d Settings", "UDP IP Address 7", "PORT_%d", "UdpDest7Addr"},
    {"Port %02d Settings", "UDP Target Port 7", "PORT_%d", "UdpDest7Port"},
    {"Port %02d Settings", "UDP Source Port 7", "PORT_%d", "UdpDest7SrcPort"},
    {"Port %02d Settings", "UDP IP Address 8", "PORT_%d", "UdpDest8Addr"},
    {"Port %02d Settings", "UDP Target Port 8", "PORT_%d", "UdpDest8Port"},
    {"Port %02d Settings", "UDP Source Port 8", "PORT_%d", "UdpDest8SrcPort"},
    {"Port %02d Settings", "Baud Rate", "PORT_%d", "SerialBaudRate"},
    {"Port %02d Settings", "Mode", "PORT_%d", "SerialInterfaceMode"},
    {"Port %02d Settings", "Flow Control", "PORT_%d", "SerialFlowControl"},
    {"Port %02d Settings", "Parity", "PORT_%d", "SerialParity"},
    {"Port %02d Settings", "DTR", "PORT_%d", "SerialDtrControl"},
    {"Port %02d Settings", "RTS", "PORT_%d", "SerialRtsControl"},
    {"Port %02d Settings", "Rx FIFO Disable", "PORT_%d", "SerialRxFifoDisable"},
    {"Port %02d Settings", "Data Bits", "PORT_%d", "SerialWordLength"},
    {"Port %02d Settings", "Stop Bits", "PORT_%d", "SerialStopBits"},
    {"Port %02d Settings", "EOL Status", "PORT_%d", "SerialEolEnable"},
    {"Port %02d Settings", "EOL - Byte 1", "PORT_%d", "SerialEol1"},
    {"Port %02d Settings", "EOL - Byte 2", "PORT_%d", "SerialEol2"},
    {"Port %02d Settings", "Idle Timer", "PORT_%d", "SerialIdleTimeout"},
    {"Port %02d Settings", "Input Timeout", "PORT_%d", "SerialIcTimeout"},
    {"Port %02d Settings", "Pre RTS Hold Time", "PORT_%d", "SerialPreRtsHoldTime"},
    {"Port %02d Settings", "Post RTS Hold Time", "PORT_%d", "SerialPostRtsHoldTime"},
    {"RFC1006 Settings", "Local TSAP %02d", "PORT_%d", "RFC1006LocalTSAP"},
    {"RFC1006 Settings", "ConnectTo TSAP %02d", "PORT_%d", "RFC1006ConnectToTSAP"},
    {"***", "***", "***", "***"},
};

// The counts include the closing row of asterisks, so there are 31 general and 61 port mappings.
// Adding or removing a row means changing the number here too.
static_assert(std::size(kGeneralRows) == 32);
static_assert(std::size(kPortRows) == 62);

// Highest port number tried, counted from 1; it bounds both the search for port groups and the
// copying.
constexpr int kPorts = 32;
// Room a source value is read into; values are short texts, none is cut.
constexpr std::size_t kValueRoom = 65535;

// True when the section has at least one entry with "=" in it. A section that is absent, empty or
// made up only of lines without "=" counts as not there, which decides both whether a source is
// accepted and whether its rows are looked up.
bool HoldsKey(const ini::Document& doc, std::string_view section) {
  for (const std::string& e : doc.GetSection(section, SIZE_MAX).entries) {
    if (e.find('=') != std::string::npos) return true;
  }
  return false;
}

// The scratch file of the conversion, held in memory: the profile writes of the temporary
// file, and text appended to its end.
class Scratch {
 public:
  void Write(std::string_view section, std::string_view key, std::string_view value) {
    doc_.SetValue(section, key, value);
  }
  // The text is parsed again together with the existing content, so a header appended here is a
  // real section at the end of the document, which HasSection and Write can then find. Since the
  // whole document is serialized and parsed each time, this is used per new section and not per
  // value.
  void Append(std::string_view text) { doc_ = ini::Document::Parse(doc_.Serialize() + std::string(text)); }
  bool HasSection(std::string_view section) const { return doc_.HasSection(section); }
  std::string Text() const { return doc_.Serialize(); }

 private:
  ini::Document doc_ = ini::Document::Parse({});
};

// A group header of the new form; only header lines are touched, never a value.
bool IsGroupHeaderLine(std::string_view line) {
  // The first character after blanks must be "[", so a line such as "MailHostName=[MAIL]" is left
  // alone even though it contains a tag. "[PORT_" has no closing bracket in order to match PORT_1
  // to PORT_32. "[Device ID]" and "[Calvorin Settings]" match no tag and therefore remain true
  // section headers.
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] != '[') return false;
  for (std::string_view tag : {"[NETWORK]", "[SERVER]", "[MAIL]", "[PORT]", "[PORT_"}) {
    if (line.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

// Copies one setting if the source has it; otherwise the scratch document stays unchanged, so
// absent settings leave neither a key nor an empty section behind.
void CopyRow(const ini::Document& source, Scratch& out, const std::string& group, const std::string& item,
             const std::string& section, const std::string& key) {
  if (!HoldsKey(source, group)) return;
  // kNotFoundValue is passed as the default, which tells an absent key from one that is present. A
  // source value that happens to equal this marker is treated as absent.
  const std::string value = source.GetValue(group, item, kNotFoundValue, kValueRoom).value;
  if (value == kNotFoundValue) return;
  // The header is appended before the first write so that the section lands at the end, after
  // "[Calvorin Settings]". The check keeps a section from being started twice when several groups
  // feed it.
  if (!out.HasSection(section)) out.Append("\n[" + section + "]\n");
  out.Write(section, key, value);
}

}  // namespace

SettingKeyTable::SettingKeyTable(Which which) {
  // The lambda is generic because the two arrays differ in size and so in type. The closing row is
  // copied as well, so code that walks Rows() has to stop at it.
  const auto add = [this](const auto& rows) {
    for (const RowText& r : rows) rows_.push_back({r.group, r.item, r.section, r.key});
  };
  if (which == Which::kGeneral)
    add(kGeneralRows);
  else
    add(kPortRows);
}

// Puts the port number into a table text: with port 3, "Port %02d Settings" gives "Port 03
// Settings" and "PORT_%d" gives "PORT_3". A text without a placeholder, such as "Baud Rate", comes
// back unchanged. The table text is never used as a format string itself; 16 bytes hold any 32-bit
// int with sign and terminator.
std::string FillPortFormat(std::string_view format, int port) {
  char two[16];
  char any[16];
  std::snprintf(two, sizeof two, "%02d", port);
  std::snprintf(any, sizeof any, "%d", port);
  std::string out(format);
  ReplaceAll(out, "%02d", two);
  ReplaceAll(out, "%d", any);
  return out;
}

// Maps a status to the number of its message. There is no default label, so a compiler can warn
// about an enumerator without a case; a value outside the enumeration falls through to the same
// number as kInvalidSource.
int ConvertStatusStringId(ConvertStatus status) {
  switch (status) {
    case ConvertStatus::kOk: return 699;
    case ConvertStatus::kIncompleteData: return 694;
    case ConvertStatus::kSourceOpenFailed: return 697;
    case ConvertStatus::kTargetCreateFailed: return 698;
    case ConvertStatus::kInvalidSource: return 477;
  }
  return 477;
}

// Works purely in memory and reports a refused source with kInvalidSource and an empty text. Both
// tables are passed in, and the port rows are expected to have their placeholders still unfilled.
ConversionResult ConvertLegacyConfig(const ini::Document& source, const SettingKeyTable& general,
                                     const SettingKeyTable& port) {
  // A single "=" line in one of these groups is enough to accept the source; the port groups are
  // tried only if none of them has one, and the search ends at the first hit.
  bool perKey = HoldsKey(source, "Email Settings") || HoldsKey(source, "Network Settings") ||
                HoldsKey(source, "RFC1006 Settings") || HoldsKey(source, "security Settings");
  for (int p = 1; p <= kPorts && !perKey; ++p) perKey = HoldsKey(source, FillPortFormat("Port %02d Settings", p));
  // A source with keys under "Protocol Settings" or "Calvorin Settings" is refused even if it has
  // descriptive groups as well. The output of this function is refused too when fed back in, since
  // its descriptive groups are gone.
  if (!perKey || HoldsKey(source, "Protocol Settings") || HoldsKey(source, "Calvorin Settings")) {
    return {ConvertStatus::kInvalidSource, {}};
  }

  Scratch out;
  // If the group has any key, all five are written, with an empty value for those the source
  // lacks. If it has none, no "Device ID" section is started.
  if (HoldsKey(source, "Device ID")) {
    for (const char* key : {"Device Name", "MAC Address", "Serial Number", "Device Model", "Software Version"}) {
      out.Write("Device ID", key, source.GetValue("Device ID", key, "", kValueRoom).value);
    }
  }
  // This header must come after the device data and before the first copied row. Everything
  // appended later ends up inside this section once its own header has been rewritten.
  out.Append("\n[Calvorin Settings]\n");
  out.Append("\n");

  // The general rows run before the port rows, so newly created NETWORK, SERVER and MAIL sections
  // precede the PORT_ ones.
  for (const SettingKeyRow& row : general.Rows()) {
    if (row.Group == kKeyTableEnd) break;
    CopyRow(source, out, row.Group, row.Item, row.Section, row.Key);
  }
  for (const SettingKeyRow& row : port.Rows()) {
    if (row.Group == kKeyTableEnd) break;
    // Ports are the inner loop, so sections appear in the order in which a value is first found,
    // not strictly by number: if the first row has a value only for port 2, PORT_2 is created
    // before a PORT_1 that is filled by a later row.
    for (int p = 1; p <= kPorts; ++p) {
      CopyRow(source, out, FillPortFormat(row.Group, p), FillPortFormat(row.Item, p), FillPortFormat(row.Section, p),
              row.Key);
    }
  }

  // Group headers become ***NAME***, so that they stay lines of the block section.
  const std::string scratch = out.Text();
  std::string result;
  result.reserve(scratch.size());
  std::size_t pos = 0;
  // Walks the text line by line and ends each line with a plain "\n", dropping a "\r" before it
  // and completing a last line that has no line break. A final "\n" puts pos at the size and ends
  // the loop, so no extra empty line is added.
  while (pos < scratch.size()) {
    std::size_t end = scratch.find('\n', pos);
    if (end == std::string::npos) end = scratch.size();
    std::string line = scratch.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "[PORT_3]" becomes "***PORT_3***". This cannot be done earlier, because Write and HasSection
    // need the groups to be real sections while values are being collected.
    if (IsGroupHeaderLine(line)) {
      ReplaceAll(line, "[", "***");
      ReplaceAll(line, "]", "***");
    }
    result += line;
    result += '\n';
    pos = end + 1;
  }
  return {ConvertStatus::kOk, std::move(result)};
}

// Checks both paths before any file access, then reads, converts and writes in that order. A
// refused source returns before the write, so an existing target keeps its content; the source is
// fully in memory by then.
ConvertStatus ConvertLegacyConfigFile(const std::string& sourcePath, const std::string& targetPath,
                                      const SettingKeyTable& general, const SettingKeyTable& port) {
  if (sourcePath.empty() || targetPath.empty()) return ConvertStatus::kIncompleteData;
  std::string text;
  bool missing = false;
  // A failed read and a file reported as missing give the same status, although the reader tells
  // them apart.
  if (!ini::ReadWholeFile(sourcePath, &text, &missing) || missing) return ConvertStatus::kSourceOpenFailed;
  const ConversionResult converted = ConvertLegacyConfig(ini::Document::Parse(std::move(text)), general, port);
  if (converted.status != ConvertStatus::kOk) return converted.status;
  if (!ini::WriteFileAtomically(targetPath, converted.text)) return ConvertStatus::kTargetCreateFailed;
  return ConvertStatus::kOk;
}

// Builds the suggestion from the text of the path alone, without looking at the disk.
// "/cfg/unit.DC" gives "/cfg/unit-CONVERTED.dc", and an empty path gives just "-CONVERTED.dc".
std::string ProposeConvertedName(std::string_view sourcePath) {
  // Both slash kinds separate folders. The folder part keeps its last slash and is not altered, so
  // dots in folder names survive the replacement below.
  const std::size_t slash = sourcePath.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string folder(sourcePath.substr(0, nameStart));
  std::string name(sourcePath.substr(nameStart));
  // Compares without regard to case for ASCII letters only, and ext must be given in lower case.
  // The size check comes first because the index subtraction would otherwise wrap around for names
  // shorter than ext.
  auto endsWithNoCase = [&](std::string_view ext) {
    if (name.size() < ext.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
      const char c = name[name.size() - ext.size() + i];
      if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != ext[i]) return false;
    }
    return true;
  };
  if (endsWithNoCase(".dc")) {
    name.resize(name.size() - 3);
  } else if (endsWithNoCase(".kyc")) {
    name.resize(name.size() - 4);
  } else {
    // With any other ending the extension is kept as part of the name: "site.old.txt" becomes
    // "site_old_txt-CONVERTED.dc". In the two branches above, inner dots stay, so "a.b.dc" becomes
    // "a.b-CONVERTED.dc".
    ReplaceAll(name, ".", "_");
  }
  return folder + name + "-CONVERTED.dc";
}

}  // namespace lh::console
