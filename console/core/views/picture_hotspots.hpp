// Where the parts of a device picture lie, for "What's this?" help: rectangles in the picture
// control's pixels, each with a help context id, keyed by the picture's role on its page and
// the picture id. The rectangles of one picture are tried in order, the first containing the
// point wins, and their edges count as inside.
#pragma once

#include <vector>

namespace lh::console {

enum class PictureRole : int { kModel = 0, kOther = 1 };

struct Hotspot {
  int left, top, right, bottom;  // inclusive
  int context;
};

// The two pictures a General page shows: the model picture and the other picture.
struct PicturePair {
  int model = 0;
  int other = 0;
  int IdFor(PictureRole role) const { return role == PictureRole::kModel ? model : other; }
};

// The built-in rows of a picture shipped as an image file; empty when the table has no rows
// for that id in that role.
const std::vector<Hotspot>& PictureHotspots(PictureRole role, int pictureId);

// The context of the first rectangle containing (x, y); 0 when none does.
int HotspotContextAt(const std::vector<Hotspot>& spots, int x, int y);

// Help contexts of the parts of a drawn picture (no image file): its connectors by family.
namespace help_context {
inline constexpr int kSerialConnector = 601;    // device servers' D-sub serial ports
inline constexpr int kEthernetConnector = 602;  // switches' and other hardware's RJ45 ports
inline constexpr int kIoLinkConnector = 603;    // IO-Link masters' M12 ports
}  // namespace help_context

}  // namespace lh::console
