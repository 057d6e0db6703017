/*
 * Gives a table row its default state and maps status values to display texts.
 */
#include "core/table/device_record.hpp"

#include "core/base/string_table.hpp"

#include <iterator>

namespace lh::console {

void DeviceRecord::Reset() { *this = DeviceRecord{}; }

std::string StatusText(std::int32_t status) {
  // The position is the status value, so 14 picks 679; 1, 11 and 12 share 568.
  static constexpr int kIds[] = {567, 568, 474, 464, 480, 485, 487, 545, 566,
                                 544, 543, 568, 568, 566, 679, 682, 680, 681};
  if (status < 0 || status >= static_cast<std::int32_t>(std::size(kIds))) return {};
  return LoadResString(kIds[status]);
}

const char* DetectionTypeText(std::int32_t type) { return type == DetectionType::Local ? "LOCAL" : "REMOTE"; }

}  // namespace lh::console
