/*
 * Holds the table of parameter ids and display names and the small functions that read and write
 * configuration items by it. Lookups go from id to name (ParameterNameForId) and from name to id
 * (FixConfigKeys), both walking the rows from the top and stopping at the end row. FirstQuotedItem
 * and ConfigItem take apart and put together one id,"value" item. The table is constant, and the
 * functions keep no state.
 */
#include "core/deviceserver/parameter_table.hpp"

#include <iterator>

namespace lh::console {
namespace {

// The order carries meaning in several places. FixConfigKeys tests prefixes from the top, the
// RFC1006 rows are known by their index, and the settings list takes stretches between two ids.
// Ids 76 to 78 stand between 47 and 48, so the stretch from 41 to 4C includes them. A row added or
// moved above index 29 shifts the RFC1006 constants.
constexpr ParameterRow kRows[] = {
    {"10", "IP Address"},
    {"11", "Subnet Mask"},
    {"12", "Default Gateway"},
    {"13", "TCP Keepalive Timeout"},
    {"14", "Rx Polling Interval"},
    {"15", "Bootloader Timeout"},
    {"20", "SMTP Server IP Address"},
    {"21", "SMTP Sender Host Name"},
    {"22", "Email Recipient"},
    {"23", "Email Sender"},
    {"24", "Ketterly Bootup Message"},
    {"25", "TCP Connection Message"},
    {"26", "TCP Timeout Message"},
    {"27", "TCP Host Disconnect Message"},
    {"28", "MAC Connection Message"},
    {"29", "MAC Timeout Message"},
    {"2A", "Port Opened Message (Driver)"},
    {"2B", "Port Closed Message (Driver)"},
    {"2C", "Port Opened Message (Socket)"},
    {"2D", "Port Closed Message (Socket)"},
    {"2E", "Web Server Login Message"},
    {"2F", "Web Server Login Error Message"},
    {"30", "Telnet Login Message"},
    {"31", "Telnet Login Error Message"},
    {"32", "Telnet Connection Closed Message"},
    {"80", "TCP Port Number"},
    {"81", "Local TSAP"},
    {"82", "ConnectTo IP"},
    {"83", "ConnectTo Port"},
    {"84", "ConnectTo TSAP"},
    {"40", "Clone Port"},
    {"41", "Mode"},
    {"42", "Baud Rate"},
    {"43", "Parity"},
    {"44", "Data Bits"},
    {"45", "Stop Bits"},
    {"46", "Flow Control"},
    {"47", "DTR"},
    {"76", "RTS"},
    {"77", "Pre RTS Hold Time"},
    {"78", "Post RTS Hold Time"},
    {"48", "EOL Status"},
    {"49", "EOL - Byte 1"},
    {"4A", "EOL - Byte 2"},
    {"4B", "Input Timeout"},
    {"74", "Rx FIFO Disable"},
    {"75", "Tx Complete After Close"},
    {"4C", "Enable"},
    {"4D", "Listen"},
    {"4E", "Port (Listen)"},
    {"4F", "Connect to"},
    {"50", "To Port"},
    {"91", "From Port"},
    {"51", "Connect On Always"},
    {"52", "Connect On Data"},
    {"53", "Connect On DSR"},
    {"54", "Connect On CD"},
    {"55", "Disconnect On Idle"},
    {"56", "Disconnect On No DSR"},
    {"57", "Disconnect On No CD"},
    {"58", "Idle Timer"},
    {"59", "Telnet Com Port Control"},
    {"5A", "Serial To Ethernet"},
    {"5B", "Ethernet To Serial"},
    {"5C", "Ethernet Receive From Any IP Address"},
    {"5D", "UDP IP Address 1"},
    {"5E", "UDP Target Port 1"},
    {"92", "UDP Source Port 1"},
    {"5F", "UDP IP Address 2"},
    {"60", "UDP Target Port 2"},
    {"93", "UDP Source Port 2"},
    {"61", "UDP IP Address 3"},
    {"62", "UDP Target Port 3"},
    {"94", "UDP Source Port 3"},
    {"63", "UDP IP Address 4"},
    {"64", "UDP Target Port 4"},
    {"95", "UDP Source Port 4"},
    {"65", "UDP IP Address 5"},
    {"66", "UDP Target Port 5"},
    {"96", "UDP Source Port 5"},
    {"67", "UDP IP Address 6"},
    {"68", "UDP Target Port 6"},
    {"97", "UDP Source Port 6"},
    {"69", "UDP IP Address 7"},
    {"6A", "UDP Target Port 7"},
    {"98", "UDP Source Port 7"},
    {"6B", "UDP IP Address 8"},
    {"6C", "UDP Target Port 8"},
    {"99", "UDP Source Port 8"},
    {"6D", "UDP Listen Port"},
    {"6E", "Local IP"},
    {"6F", "Local Port"},
    {"70", "Remote IP"},
    {"71", "Remote Port"},
    {"72", "Rx Bytes"},
    {"73", "Tx Bytes"},
    {"A0", "Enable Telnet/ssh"},
    {"A1", "Enable SNMP"},
    {"A2", "Enable Secure Data Mode"},
    {"A3", "Enable Secure Config Mode"},
    {"A4", "Enable Monitoring Secure Data via Telnet"},
    {"**", "**"},
};
// Catches a row added or removed without changing kParameterCount; it does not notice a changed
// order.
static_assert(std::size(kRows) == kParameterCount + 1);

bool IsEnd(const ParameterRow& row) { return std::string_view(row.Id) == kParameterEndMarker; }

}  // namespace

std::span<const ParameterRow> ParameterTable() { return kRows; }

// The port suffix is cut off first, so 41_01 looks up 41 and gives Mode. An item shorter than two
// characters matches no row.
std::string ParameterNameForId(std::string_view item) {
  const std::string_view id = item.substr(0, 2);
  for (const ParameterRow& row : kRows) {
    // Leaving before the comparison keeps "**" from being returned as a name.
    if (IsEnd(row)) break;
    if (id == row.Id) return row.Name;
  }
  return {};
}

// Takes the first row whose name begins the entry and is followed directly by '='. "Enable SNMP=1"
// also begins with the name of row 4C, but a blank follows there, so the walk goes on to A1 and
// gives A1=1.
void FixConfigKeys(std::string& entry) {
  for (std::size_t i = 0; i < kParameterCount && !IsEnd(kRows[i]); ++i) {
    const std::string_view name = kRows[i].Name;
    if (entry.compare(0, name.size(), name) != 0) continue;
    if (entry.size() > name.size() && entry[name.size()] == '=') {
      entry.replace(0, name.size(), kRows[i].Id);
      return;
    }
    // These rows are accepted on the name alone, since a port may follow it. "Local TSAP 05=x"
    // first becomes "81 05=x", and the blank right after the id is then turned into '_'.
    if (i >= kFirstRfc1006Row && i <= kLastRfc1006Row) {
      // A per-port RFC1006 key: the name, a blank and the port.
      const std::string_view id = kRows[i].Id;
      entry.replace(0, name.size(), id);
      if (entry.size() > id.size() && entry[id.size()] == ' ') entry[id.size()] = '_';
      return;
    }
    // A longer name may still fit (Enable SNMP after Enable).
  }
}

std::string FirstQuotedItem(std::string_view line) {
  // The quote and comma together end an item, so a comma inside the value does no harm:
  // 10,"a,b",11,"c" gives 10,"a,b".
  const std::size_t qc = line.find("\",");
  if (qc != std::string_view::npos) return std::string(line.substr(0, qc + 1));
  const std::size_t q = line.find('"');
  // The opening quote is at 3 after a plain id (10,") and at 6 after a per-port id (41_01,").
  // Other positions are not taken as a single item.
  if ((q == 3 || q == 6) && !line.empty() && line.back() == '"') return std::string(line);
  return {};
}

// The value is put in unescaped, so it must not contain a quote. The 4 in the reserve counts two
// commas and two quotes.
std::string ConfigItem(std::string_view idPart, std::string_view value) {
  std::string item;
  item.reserve(idPart.size() + value.size() + 4);
  item.append(idPart).append(",\"").append(value).append("\",");
  return item;
}

// Unlike BuildNetworkLine, this leaves no comma at the end and has no place for a boot timeout.
std::string NetworkConfigLine(std::string_view address, std::string_view mask, std::string_view gateway) {
  std::string line;
  line.append("10,\"").append(address).append("\",11,\"").append(mask).append("\",12,\"").append(gateway).append("\"");
  return line;
}

}  // namespace lh::console
