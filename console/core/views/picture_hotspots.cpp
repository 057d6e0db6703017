/*
 * Turns a point on a device picture into a help context: a role and picture id select a fixed row
 * of rectangles, and the point is then tested against them in order.
 */
#include "core/views/picture_hotspots.hpp"

#include <map>
#include <utility>

namespace lh::console {
namespace {

using Key = std::pair<PictureRole, int>;

const std::map<Key, std::vector<Hotspot>>& Table() {
  static const std::map<Key, std::vector<Hotspot>> table = {
      {{PictureRole::kModel, 199},
       {{177, 273, 286, 368, 135}, {177, 50, 215, 100, 137}, {42, 290, 140, 348, 185}, {115, 50, 176, 100, 137}}},
      {{PictureRole::kModel, 700}, {{469, 33, 611, 102, 884}, {54, 40, 319, 100, 886}, {357, 40, 425, 100, 885}}},
      {{PictureRole::kModel, 705}, {{125, 23, 205, 60, 848}, {144, 81, 183, 345, 849}}},
      {{PictureRole::kOther, 763}, {{21, 12, 308, 115, 771}}},
      {{PictureRole::kOther, 910}, {{7, 74, 152, 188, 809}, {159, 74, 320, 191, 805}, {159, 65, 320, 73, 805}}},
  };
  return table;
}

}  // namespace

const std::vector<Hotspot>& PictureHotspots(PictureRole role, int pictureId) {
  // The result is a reference, so a missing picture needs an empty vector that outlives the call.
  static const std::vector<Hotspot> none;
  const auto it = Table().find({role, pictureId});
  return it == Table().end() ? none : it->second;
}

int HotspotContextAt(const std::vector<Hotspot>& spots, int x, int y) {
  for (const Hotspot& h : spots) {
    // With model picture 199, point (177, 100) misses the first rectangle, whose top is 273, and
    // the second one gives 137.
    if (h.left <= x && x <= h.right && h.top <= y && y <= h.bottom) return h.context;
  }
  return 0;
}

}  // namespace lh::console
