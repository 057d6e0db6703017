/*
 * Answers questions about product models from four fixed tables: the code behind an address prefix
 * or a long name, the port count, the picture layout, and what a picture id shows. Code and name
 * lookups go through one templated walk, FindRow, which takes the first match, so row order
 * decides between rows that share a value. The families differ in what they answer for an unknown
 * model, so their fallbacks are not interchangeable. The tables are constant and no state is kept
 * between calls, so the functions need no particular order.
 */
#include "core/table/model_tables.hpp"

#include <iterator>

namespace lh::console {
namespace {

// Device servers: one row for every model the layer-2 table knows, in the order of its codes.
// Models that differ only in their fourth MAC octet share a code and pictures. The last rows
// give the second line's models under their first-line codes; their MAC prefixes repeat rows
// above, so a MAC never finds them, but code lookups (port count, pictures) do.
// {code, long name, MAC prefix, ports, front picture, rear picture, layout}
constexpr ModelRow kModelRows[] = {
    {"KC-1", "Ketterly Classic 1", "02:5A:C7:00", 1, 2000, 906, 0},
    {"KC-2", "Ketterly Classic 2", "02:5A:C7:01", 2, 2001, 907, 0},
    {"KC-4", "Ketterly Classic 4", "02:5A:C7:02", 4, 2002, 908, 0},
    {"KC-8", "Ketterly Classic 8", "02:5A:C7:03", 8, 2003, 909, 1},
    {"KC-16", "Ketterly Classic 16", "02:5A:C7:04", 16, 2004, 910, 1},
    {"KC-R32", "Ketterly Classic Rack 32", "02:5A:C7:05", 32, 2005, 911, 1},
    {"KC-BOOT", "Ketterly Classic Boot", "02:5A:C7:06", 1, 2006, 912, 0},
    {"DS-1", "Ketterly DS-1", "02:5A:C7:07", 1, 2007, 913, 0},
    {"DS-2", "Ketterly DS-2", "02:5A:C7:08", 2, 2008, 914, 0},
    {"DS-4", "Ketterly DS-4", "02:5A:C7:09", 4, 2009, 915, 0},
    {"DS-8", "Ketterly DS-8", "02:5A:C7:0A", 8, 2010, 916, 1},
    {"DS-16", "Ketterly DS-16", "02:5A:C7:0B", 16, 2011, 917, 1},
    {"DS-1", "Ketterly DS-1", "02:5A:C7:0C", 1, 2007, 913, 0},
    {"DS-2", "Ketterly DS-2", "02:5A:C7:0D", 2, 2008, 914, 0},
    {"DS-4", "Ketterly DS-4", "02:5A:C7:0E", 4, 2009, 915, 0},
    {"DS-1", "Ketterly DS-1", "02:5A:C7:0F", 1, 2007, 913, 0},
    {"KM-1", "Ketterly Module M1", "02:5A:C7:10", 1, 2012, 918, 0},
    {"KM-2", "Ketterly Module M2", "02:5A:C7:11", 2, 2013, 919, 0},
    {"DS-1", "Ketterly DS-1", "02:5A:C7:12", 1, 2007, 913, 0},
    {"DS-2", "Ketterly DS-2", "02:5A:C7:13", 2, 2008, 914, 0},
    {"DS-4", "Ketterly DS-4", "02:5A:C7:14", 4, 2009, 915, 0},
    {"RTS-4", "Ketterly RTS-4", "02:5A:C7:15", 4, 2014, 920, 0},
    {"RTS-8", "Ketterly RTS-8", "02:5A:C7:16", 8, 2015, 921, 1},
    {"RTS-16", "Ketterly RTS-16", "02:5A:C7:17", 16, 2016, 922, 1},
    {"RTS-32", "Ketterly RTS-32", "02:5A:C7:18", 32, 2017, 923, 1},
    {"SDS-1", "Ketterly SDS-1", "02:5A:C7:19", 1, 2018, 924, 0},
    {"SDS-2", "Ketterly SDS-2", "02:5A:C7:1A", 2, 2019, 925, 0},
    {"SDS-4", "Ketterly SDS-4", "02:5A:C7:1B", 4, 2020, 926, 0},
    {"ES-1", "Ketterly ES-1", "02:5A:C7:1C", 1, 2021, 927, 0},
    {"ES-2", "Ketterly ES-2", "02:5A:C7:1D", 2, 2022, 928, 0},
    {"ES-4", "Ketterly ES-4", "02:5A:C7:1E", 4, 2023, 929, 0},
    {"ES-8", "Ketterly ES-8", "02:5A:C7:1F", 8, 2024, 930, 1},
    {"ES-16", "Ketterly ES-16", "02:5A:C7:20", 16, 2025, 931, 1},
    {"KX-EX1", "Ketterly EX-1 (KX)", "02:5A:C7:21", 1, 2026, 932, 0},
    {"KX-EX2", "Ketterly EX-2 (KX)", "02:5A:C7:22", 2, 2027, 933, 0},
    {"KX-EX4", "Ketterly EX-4 (KX)", "02:5A:C7:23", 4, 2028, 934, 0},
    {"KX-EX8", "Ketterly EX-8 (KX)", "02:5A:C7:24", 8, 2029, 935, 1},
    {"KX-IN4", "Ketterly IN-4 (KX)", "02:5A:C7:25", 4, 2030, 936, 0},
    {"KX-IN2", "Ketterly IN-2 (KX)", "02:5A:C7:26", 2, 2031, 937, 0},
    {"KX-IN8", "Ketterly IN-8 (KX)", "02:5A:C7:27", 8, 2032, 938, 1},
    {"DS-1", "Ketterly DS-1", "02:5A:C7:28", 1, 2007, 913, 0},
    {"RTS-2", "Ketterly RTS-2", "02:5A:C7:29", 2, 2033, 939, 0},
    {"SDS-4", "Ketterly SDS-4", "02:5A:C7:2A", 4, 2020, 926, 0},
    {"ES-8", "Ketterly ES-8", "02:5A:C7:2B", 8, 2024, 930, 1},
    {"DS-16", "Ketterly DS-16", "02:5A:C7:2C", 16, 2011, 917, 1},
    {"RTS-32", "Ketterly RTS-32", "02:5A:C7:2D", 32, 2017, 923, 1},
    {"SDS-1", "Ketterly SDS-1", "02:5A:C7:2E", 1, 2018, 924, 0},
    {"ES-2", "Ketterly ES-2", "02:5A:C7:2F", 2, 2022, 928, 0},
    {"DS-4", "Ketterly DS-4", "02:5A:C7:30", 4, 2009, 915, 0},
    {"RTS-8", "Ketterly RTS-8", "02:5A:C7:31", 8, 2015, 921, 1},
    {"SDS-16", "Ketterly SDS-16", "02:5A:C7:32", 16, 2034, 940, 1},
    {"ES-32", "Ketterly ES-32", "02:5A:C7:33", 32, 2035, 941, 1},
    {"DS-1", "Ketterly DS-1", "02:5A:C7:34", 1, 2007, 913, 0},
    {"RTS-2", "Ketterly RTS-2", "02:5A:C7:35", 2, 2033, 939, 0},
    {"SDS-4", "Ketterly SDS-4", "02:5A:C7:36", 4, 2020, 926, 0},
    {"ES-8", "Ketterly ES-8", "02:5A:C7:37", 8, 2024, 930, 1},
    {"DS-16", "Ketterly DS-16", "02:5A:C7:38", 16, 2011, 917, 1},
    {"RTS-32", "Ketterly RTS-32", "02:5A:C7:39", 32, 2017, 923, 1},
    {"SDS-1", "Ketterly SDS-1", "02:5A:C7:3A", 1, 2018, 924, 0},
    {"ES-2", "Ketterly ES-2", "02:5A:C7:3B", 2, 2022, 928, 0},
    {"DS-4", "Ketterly DS-4", "02:5A:C7:3C", 4, 2009, 915, 0},
    {"RTS-8", "Ketterly RTS-8", "02:5A:C7:3D", 8, 2015, 921, 1},
    {"KX-XT1", "Ketterly Xtend (KX)", "02:5A:C7:58", 1, 2036, 942, 0},
    {"KET-EX1", "Ketterly EX-1", "02:5A:C7:21", 1, 2026, 932, 0},
    {"KET-EX2", "Ketterly EX-2", "02:5A:C7:22", 2, 2027, 933, 0},
    {"KET-EX4", "Ketterly EX-4", "02:5A:C7:23", 4, 2028, 934, 0},
    {"KET-EX8", "Ketterly EX-8", "02:5A:C7:24", 8, 2029, 935, 1},
    {"KET-IN4", "Ketterly IN-4", "02:5A:C7:25", 4, 2030, 936, 0},
    {"KET-IN2", "Ketterly IN-2", "02:5A:C7:26", 2, 2031, 937, 0},
    {"KET-IN8", "Ketterly IN-8", "02:5A:C7:27", 8, 2032, 938, 1},
    {"KET-XTEND", "Ketterly Xtend", "02:5A:C7:58", 1, 2036, 942, 0},
    {"***", "***", "***", 0, 0, 0, 0},
};

// The row type is that of the device servers, but the table is separate, so the device-server
// lookups and name list never return this line. A MAC beginning 02:5A:C7:60 therefore gives
// "Unknown" from ModelCodeFromMacPrefix.
constexpr ModelRow kAmbrelleRows[] = {
    {"AMB-100", "Ketterly Ambrelle 100", "02:5A:C7:60", 1, 2090, 990, 0},
    {"***", "***", "***", 0, 0, 0, 0},
};

// Managed switches are told by their fourth MAC octet; unmanaged ones answer no protocol.
// {code, long name, MAC prefix, ports, front picture, General page pictures, layout}
constexpr SwitchModelRow kSwitchRows[] = {
    {"BMS-5T", "Brightfell BMS-5T Managed Switch", "02:5A:C7:80", 5, 2100, 194, 770, 0},
    {"BMS-6T2F", "Brightfell BMS-6T2F Managed Switch", "02:5A:C7:81", 8, 2101, 195, 770, 0},
    {"BMS-8T", "Brightfell BMS-8T Managed Switch", "02:5A:C7:82", 8, 2102, 196, 770, 0},
    {"BMS-8T2F", "Brightfell BMS-8T2F Managed Switch", "02:5A:C7:83", 10, 2103, 197, 770, 0},
    {"BMS-8P2F", "Brightfell BMS-8P2F Managed Switch", "02:5A:C7:84", 10, 2104, 198, 770, 0},
    {"BMS-10T", "Brightfell BMS-10T Managed Switch", "02:5A:C7:85", 10, 2105, 199, 770, 0},
    {"BMS-12T4F", "Brightfell BMS-12T4F Managed Switch", "02:5A:C7:86", 16, 2106, 200, 770, 0},
    {"BMS-16T", "Brightfell BMS-16T Managed Switch", "02:5A:C7:87", 16, 2107, 201, 771, 1},
    {"BMS-16T2F", "Brightfell BMS-16T2F Managed Switch", "02:5A:C7:88", 18, 2108, 202, 771, 1},
    {"BMS-16P2F", "Brightfell BMS-16P2F Managed Switch", "02:5A:C7:89", 18, 2109, 203, 771, 1},
    {"BMS-20T4F", "Brightfell BMS-20T4F Managed Switch", "02:5A:C7:8A", 24, 2110, 204, 771, 1},
    {"BMS-24T", "Brightfell BMS-24T Managed Switch", "02:5A:C7:8B", 24, 2111, 205, 771, 1},
    {"BMS-24T2F", "Brightfell BMS-24T2F Managed Switch", "02:5A:C7:8C", 26, 2112, 206, 771, 1},
    {"BMS-24T4F", "Brightfell BMS-24T4F Managed Switch", "02:5A:C7:8D", 28, 2113, 207, 771, 1},
    {"BMS-24P4F", "Brightfell BMS-24P4F Managed Switch", "02:5A:C7:8E", 28, 2114, 208, 771, 1},
    {"BMS-28G4X", "Brightfell BMS-28G4X Managed Switch", "02:5A:C7:8F", 32, 2115, 209, 771, 1},
    {"BUS-3T1F", "Brightfell BUS-3T1F Unmanaged Switch", "02:5A:C7:??", 4, 2116, 210, 772, 0},
    {"BUS-4T1F", "Brightfell BUS-4T1F Unmanaged Switch", "02:5A:C7:??", 5, 2117, 211, 772, 0},
    {"BUS-5T", "Brightfell BUS-5T Unmanaged Switch", "02:5A:C7:??", 5, 2118, 212, 772, 0},
    {"BUS-5T-W", "Brightfell BUS-5T-W Unmanaged Switch", "02:5A:C7:??", 5, 2119, 213, 772, 0},
    {"BUS-5F", "Brightfell BUS-5F Unmanaged Switch", "02:5A:C7:??", 5, 2120, 214, 772, 0},
    {"BUS-5P", "Brightfell BUS-5P Unmanaged Switch", "02:5A:C7:??", 5, 2121, 215, 772, 0},
    {"BUS-8T", "Brightfell BUS-8T Unmanaged Switch", "02:5A:C7:??", 8, 2122, 216, 772, 0},
    {"BUS-8T-W", "Brightfell BUS-8T-W Unmanaged Switch", "02:5A:C7:??", 8, 2123, 217, 772, 0},
    {"BUS-8P", "Brightfell BUS-8P Unmanaged Switch", "02:5A:C7:??", 8, 2124, 218, 772, 0},
    {"BUS-8T1F", "Brightfell BUS-8T1F Unmanaged Switch", "02:5A:C7:??", 9, 2125, 219, 772, 0},
    {"BUS-8T2F", "Brightfell BUS-8T2F Unmanaged Switch", "02:5A:C7:??", 10, 2126, 220, 772, 0},
    {"BUS-9T1F", "Brightfell BUS-9T1F Unmanaged Switch", "02:5A:C7:??", 10, 2127, 221, 772, 0},
    {"BUS-10T", "Brightfell BUS-10T Unmanaged Switch", "02:5A:C7:??", 10, 2128, 222, 772, 0},
    {"BUS-16T", "Brightfell BUS-16T Unmanaged Switch", "02:5A:C7:??", 16, 2129, 223, 773, 1},
    {"BUS-16T-W", "Brightfell BUS-16T-W Unmanaged Switch", "02:5A:C7:??", 16, 2130, 224, 773, 1},
    {"BUS-16P", "Brightfell BUS-16P Unmanaged Switch", "02:5A:C7:??", 16, 2131, 225, 773, 1},
    {"BUS-16T2F", "Brightfell BUS-16T2F Unmanaged Switch", "02:5A:C7:??", 18, 2132, 226, 773, 1},
    {"BUS-18T", "Brightfell BUS-18T Unmanaged Switch", "02:5A:C7:??", 18, 2133, 227, 773, 1},
    {"BUS-24T", "Brightfell BUS-24T Unmanaged Switch", "02:5A:C7:??", 24, 2134, 228, 773, 1},
    {"BUS-24T-W", "Brightfell BUS-24T-W Unmanaged Switch", "02:5A:C7:??", 24, 2135, 229, 773, 1},
    {"BUS-24P", "Brightfell BUS-24P Unmanaged Switch", "02:5A:C7:??", 24, 2136, 230, 773, 1},
    {"BUS-24T2F", "Brightfell BUS-24T2F Unmanaged Switch", "02:5A:C7:??", 26, 2137, 231, 773, 1},
    {"BUS-26T2F", "Brightfell BUS-26T2F Unmanaged Switch", "02:5A:C7:??", 28, 2138, 232, 773, 1},
    {"***", "***", "***", 0, 0, 0, 0, 0},
};

// {code, long name, part-number prefix, ports, front picture, General page pictures, layout}
constexpr IoLinkModelRow kIoLinkRows[] = {
    {"JX-4EIP", "Jaxter IO-Link Master 4 EtherNet/IP", "7101", 4, 2200, 700, 780, 0},
    {"JX-8EIP", "Jaxter IO-Link Master 8 EtherNet/IP", "7102", 8, 2201, 701, 780, 0},
    {"JX-4PN", "Jaxter IO-Link Master 4 PROFINET", "7201", 4, 2202, 702, 780, 0},
    {"JX-8PN", "Jaxter IO-Link Master 8 PROFINET", "7202", 8, 2203, 703, 780, 0},
    {"JX-4MB", "Jaxter IO-Link Master 4 Modbus TCP", "7301", 4, 2204, 704, 780, 0},
    {"JX-8MB", "Jaxter IO-Link Master 8 Modbus TCP", "7302", 8, 2205, 705, 780, 0},
    {"***", "***", "***", 0, 0, 0, 0, 0},
};

// The counts include the end row: 71 device-server rows and the "***" row make 72. Adding or
// dropping a row stops the build until the number is changed with it.
static_assert(std::size(kModelRows) == 72);
static_assert(std::size(kSwitchRows) == 40);
static_assert(std::size(kIoLinkRows) == 7);

// The view makes this a comparison of text; comparing the two char pointers would compare
// addresses. Only the exact text "***" ends a table.
bool IsEnd(const char* first) { return std::string_view(first) == kTableEndMarker; }

// Returns a pointer into the constant table, which stays valid for the whole run and is not to be
// freed, or null when no row fits. N is deduced from a real array, so a span cannot be passed
// here.
template <typename Row, std::size_t N, typename Pred>
const Row* FindRow(const Row (&rows)[N], Pred pred) {
  for (const Row& row : rows) {
    // The end test comes before the predicate, so the end row is never a result: looking up the
    // code "***" gives null like any other unknown code.
    if (IsEnd(row.Code)) break;
    if (pred(row)) return &row;
  }
  return nullptr;
}

// Keeps table order by the first row of each name: the six DS-1 rows give one "Ketterly DS-1",
// placed where the first of them stands. "Ketterly EX-1 (KX)" and "Ketterly EX-1" differ as text,
// so both are listed.
template <typename Row, std::size_t N>
std::vector<std::string> LongNames(const Row (&rows)[N]) {
  std::vector<std::string> names;
  for (const Row& row : rows) {
    if (IsEnd(row.Code)) break;
    // Rows that share a model share its name; a picker lists it once.
    bool seen = false;
    // Each name is compared with all those gathered so far. That is quadratic, but the tables hold
    // a few dozen rows and the order is kept without a second container.
    for (const std::string& n : names) seen = seen || n == row.LongName;
    if (!seen) names.emplace_back(row.LongName);
  }
  return names;
}

// Eleven characters are four octets of two digits and three colons: "02:5A:C7:0B:12:34" gives
// "02:5A:C7:0B". The result is a view into the caller's text and must not outlive it.
std::string_view MacPrefixOf(std::string_view macText) { return macText.substr(0, 11); }

}  // namespace

// The four spans view static arrays, so they stay valid for the whole run. Their size counts the
// end row: ModelTable().size() is 72 for 71 usable rows.
std::span<const ModelRow> ModelTable() { return kModelRows; }
std::span<const ModelRow> AmbrelleModelTable() { return kAmbrelleRows; }
std::span<const SwitchModelRow> SwitchModelTable() { return kSwitchRows; }
std::span<const IoLinkModelRow> IoLinkModelTable() { return kIoLinkRows; }

std::string ModelCodeFromMacPrefix(std::string_view macText) {
  // Every prefix in the table has eleven characters, so a shorter text could not match any row;
  // this returns before the walk.
  if (macText.size() < 11) return kUnknownModel;
  // The comparison is exact, so the text needs colons and upper-case hex digits as in the table:
  // "02:5a:c7:0b" finds nothing. A text beginning "02:5A:C7:21" gives KX-EX1, the earlier of the
  // two rows with that prefix.
  const ModelRow* row = FindRow(kModelRows, [&](const ModelRow& r) { return MacPrefixOf(macText) == r.MacPrefix; });
  return row ? row->Code : kUnknownModel;
}

// The whole name must match, case included. Rows that share a long name also share their code, so
// taking the first one loses nothing.
std::string ModelCodeFromLongName(std::string_view longName) {
  const ModelRow* row = FindRow(kModelRows, [&](const ModelRow& r) { return longName == r.LongName; });
  return row ? row->Code : kUnknownModel;
}

int GetModelPortCount(std::string_view code) {
  const ModelRow* row = FindModelRow(code);
  // The fallback equals the largest port count in the table, so an unknown model is given at least
  // as many ports as any listed one. The text "Unknown" from a failed lookup also ends up here.
  return row ? row->PortCount : 32;
}

bool UseSideBySidePictures(std::string_view code) {
  const ModelRow* row = FindModelRow(code);
  // An unknown code gives false here, while the matching functions of the other three families
  // give true. In the present rows models with fewer than eight ports have layout 0, so DS-4 gives
  // true and DS-8 false.
  return row ? row->PictureLayout == 0 : false;
}

// For a model with several rows this is the first one. Its ports and pictures hold for all of
// them, but its MacPrefix does not: DS-1 gives the row with 02:5A:C7:07, though five more prefixes
// belong to that model.
const ModelRow* FindModelRow(std::string_view code) {
  return FindRow(kModelRows, [&](const ModelRow& r) { return code == r.Code; });
}

std::string SwitchModelCodeFromMac(std::string_view macText) {
  if (macText.size() <= 10) return kUnknownModel;
  const SwitchModelRow* row =
      FindRow(kSwitchRows, [&](const SwitchModelRow& r) { return MacPrefixOf(macText) == r.MacPrefix; });
  return row ? row->Code : kUnknownModel;
}

// Unlike the MAC lookup, this one can tell the unmanaged models apart, since each row has its own
// long name.
std::string SwitchModelCodeFromName(std::string_view longName) {
  const SwitchModelRow* row = FindRow(kSwitchRows, [&](const SwitchModelRow& r) { return longName == r.LongName; });
  return row ? row->Code : kUnknownModel;
}

bool SwitchUseSideBySidePictures(std::string_view code) {
  const SwitchModelRow* row = FindSwitchModelRow(code);
  // An unknown switch code is treated as layout 0, so it gets the side-by-side pictures.
  return row ? row->PictureLayout == 0 : true;
}

// Codes are compared whole and are unique in this table, so BUS-5T never finds the BUS-5T-W row
// that begins with it.
const SwitchModelRow* FindSwitchModelRow(std::string_view code) {
  return FindRow(kSwitchRows, [&](const SwitchModelRow& r) { return code == r.Code; });
}

std::string IOLinkShortModelCode(std::string_view longName) {
  // The 35 characters of "Jaxter IO-Link Master 4 EtherNet/IP" arrive as "Jaxter IO-Link Master 4
  // EtherNe" and still give JX-4EIP. A cut Modbus name ends in a space, which must not be trimmed:
  // with 30 characters it no longer counts as cut. A new row needs a name that differs from the
  // others within its first 31 characters, or the earlier row wins.
  const IoLinkModelRow* row = FindRow(kIoLinkRows, [&](const IoLinkModelRow& r) {
    const std::string_view full(r.LongName);
    if (longName == full) return true;
    // A master names itself in a field of 31 characters: the rest of a longer name is cut off.
    return longName.size() == kIoLinkModelNameRoom && full.size() > kIoLinkModelNameRoom &&
           full.substr(0, kIoLinkModelNameRoom) == longName;
  });
  // A name that is not found comes back as it is, not as "Unknown". A text that is already a code,
  // such as JX-4PN, thus passes through unchanged, and an empty one stays empty.
  return row ? std::string(row->Code) : std::string(longName);
}

bool IOLinkUseSideBySidePictures(std::string_view code) {
  const IoLinkModelRow* row = FindRow(kIoLinkRows, [&](const IoLinkModelRow& r) { return code == r.Code; });
  // The argument has to be the short code. A long name matches no row here and gets the fallback,
  // true.
  return row ? row->PictureLayout == 0 : true;
}

const IoLinkModelRow* FindIoLinkModelRow(std::string_view code, std::string_view serialNumber) {
  // Taking the substring from position 0 is valid for a serial number of any length, even an empty
  // one. With fewer than four characters the size test below fails and the code alone decides.
  const std::string_view partPrefix = serialNumber.substr(0, 4);
  // Both tests are made row by row, so the earlier row wins when they disagree: code JX-8PN with a
  // serial number beginning 7101 gives the JX-4EIP row.
  return FindRow(kIoLinkRows, [&](const IoLinkModelRow& r) {
    return code == r.Code || (partPrefix.size() == 4 && partPrefix == r.PartNumberPrefix);
  });
}

// Only the Ambrelle table is searched, so a device-server name gives "Unknown" here.
std::string AmbrelleModelCodeFromLongName(std::string_view longName) {
  const ModelRow* row = FindRow(kAmbrelleRows, [&](const ModelRow& r) { return longName == r.LongName; });
  return row ? row->Code : kUnknownModel;
}

bool AmbrelleUseSideBySidePictures(std::string_view code) {
  const ModelRow* row = FindAmbrelleModelRow(code);
  return row ? row->PictureLayout == 0 : true;
}

const ModelRow* FindAmbrelleModelRow(std::string_view code) {
  return FindRow(kAmbrelleRows, [&](const ModelRow& r) { return code == r.Code; });
}

// As a step of the polling cycle, the 0 reports no change, so this family alone never causes a
// recount or a redraw.
int AmbrellePollAll() { return 0; }
int AmbrelleScanNetwork() { return 1; }
int AmbrelleRefreshDevice(const std::string&) { return 0; }

std::vector<std::string> ModelLongNames() { return LongNames(kModelRows); }
std::vector<std::string> SwitchModelLongNames() { return LongNames(kSwitchRows); }
std::vector<std::string> IoLinkModelLongNames() { return LongNames(kIoLinkRows); }
std::vector<std::string> AmbrelleModelLongNames() { return LongNames(kAmbrelleRows); }

// The answer is built in a local and handed over only on success, so the caller's subject keeps
// its old content when the id is unknown. A null subject is allowed and just asks whether the id
// is known.
bool DescribePicture(int pictureId, PictureSubject* subject) {
  PictureSubject s;
  // Returns true so that one assignment both fills the subject and marks it as found.
  auto fill = [&](PictureFamily family, PictureView view, const char* code, const char* name, int ports) {
    s.family = family;
    s.view = view;
    s.code = code;
    s.longName = name;
    s.portCount = ports;
    return true;
  };
  bool found = false;
  auto scanServers = [&](std::span<const ModelRow> rows, PictureFamily family) {
    for (const ModelRow& r : rows) {
      // Testing found inside the loop lets the first match end this walk and makes each later walk
      // stop at its first row.
      if (found || IsEnd(r.Code)) break;
      // Models that share pictures are named by their first row: 2026 gives KX-EX1, not KET-EX1. A
      // rear id works the same way, so 907 gives the rear of KC-2.
      if (r.FrontPicture == pictureId)
        found = fill(family, PictureView::kFront, r.Code, r.LongName, r.PortCount);
      else if (r.RearPicture == pictureId)
        found = fill(family, PictureView::kRear, r.Code, r.LongName, r.PortCount);
    }
  };
  // No id occurs in two families at present, so the order of the walks does not change the result.
  // A new row that reuses an id of another family would make it matter.
  scanServers(kModelRows, PictureFamily::kDeviceServer);
  scanServers(kAmbrelleRows, PictureFamily::kAmbrelle);
  for (const SwitchModelRow& r : kSwitchRows) {
    if (found || IsEnd(r.Code)) break;
    if (r.FrontPicture == pictureId)
      found = fill(PictureFamily::kSwitch, PictureView::kFront, r.Code, r.LongName, r.PortCount);
    else if (r.GeneralPicture1 == pictureId)
      found = fill(PictureFamily::kSwitch, PictureView::kRear, r.Code, r.LongName, r.PortCount);
    else if (r.GeneralPicture2 == pictureId)
      found = fill(PictureFamily::kSwitch, PictureView::kSide, "", "Brightfell", r.PortCount);
  }
  for (const IoLinkModelRow& r : kIoLinkRows) {
    if (found || IsEnd(r.Code)) break;
    if (r.FrontPicture == pictureId)
      found = fill(PictureFamily::kIoLink, PictureView::kFront, r.Code, r.LongName, r.PortCount);
    else if (r.GeneralPicture1 == pictureId)
      found = fill(PictureFamily::kIoLink, PictureView::kRear, r.Code, r.LongName, r.PortCount);
    else if (r.GeneralPicture2 == pictureId)
      found = fill(PictureFamily::kIoLink, PictureView::kSide, "", "Jaxter IO-Link Master", r.PortCount);
  }
  // The generic ids are tried only after every table has failed, so a table row with the same id
  // would take precedence.
  if (!found) {
    switch (pictureId) {
      case picture::kDeviceServerGeneral:
        found = fill(PictureFamily::kDeviceServer, PictureView::kGeneral, "", "Ketterly Device Server", 0);
        break;
      case picture::kIoLinkDefault:
        found = fill(PictureFamily::kIoLink, PictureView::kGeneral, "", "Jaxter IO-Link Master", 0);
        break;
      case picture::kSwitchDefault:
        found = fill(PictureFamily::kSwitch, PictureView::kGeneral, "", "Brightfell Switch", 0);
        break;
      case picture::kAmbrelleDefault:
        found = fill(PictureFamily::kAmbrelle, PictureView::kGeneral, "", "Ketterly Ambrelle", 0);
        break;
      case picture::kOtherHardware:
        found = fill(PictureFamily::kOtherHardware, PictureView::kGeneral, "", "Other Hardware", 0);
        break;
      case picture::kOtherHardwareUnit:
        found = fill(PictureFamily::kOtherHardware, PictureView::kFront, "", "Other Hardware", 1);
        break;
      default: break;
    }
  }
  // The local is not used after this, so its strings can be moved out.
  if (found && subject) *subject = std::move(s);
  return found;
}

}  // namespace lh::console
