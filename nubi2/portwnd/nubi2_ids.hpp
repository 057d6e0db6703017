// Command and control identifiers of the port windows.
#pragma once

namespace nubi2 {

enum : int {
  ID_PORT_WND = 150,
  ID_PORT_EDIT = 151,
  ID_OPEN_CLOSE = 32775,
  ID_SEND_ASCII = 32802,
  ID_RECEIVE_ASCII = 32803,
  ID_SEND = 32797,
  ID_RECEIVE = 32798,
  ID_CLEAR_SCREEN = 32805,
  ID_VIEW_TOOLBAR = 57666,
  ID_VIEW_STATUS_BAR = 57667,
  ID_CLOSE = 32795,
  ID_OPEN_PORT = 32784,
  ID_WINDOW_CASCADE = 57650,
  ID_WINDOW_TILE_HORZ = 57651,
  ID_WINDOW_TILE_VERT = 57652,
};

}  // namespace nubi2
