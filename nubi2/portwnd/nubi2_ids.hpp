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
  ID_DTR = 32776,
  ID_RTS = 32777,
  ID_SAVE_AS = 32785,
  ID_PRINT = 32786,
  ID_MISC_SETTINGS = 32789,
  ID_PORT_SETTINGS = 32787,
  ID_TIMEOUTS = 32790,
  ID_EVENTS = 32791,
  ID_QUEUE_SIZE = 32792,
  ID_CHANGE_VIEW = 32794,
  ID_LOOPBACK_TEST = 32800,
  ID_PNP_ID_TEST = 32801,
  ID_SET_XON = 32814,
  ID_SET_XOFF = 32815,
  ID_BREAK_ON = 32816,
  ID_BREAK_OFF = 32817,
  ID_PURGE_TX_ABORT = 32818,
  ID_PURGE_TX_CLEAR = 32819,
  ID_PURGE_RX_ABORT = 32820,
  ID_PURGE_RX_CLEAR = 32821,
  ID_SET_TOGGLE_LOW = 32822,
  ID_CLEAR_TOGGLE_LOW = 32823,
  ID_LOOPBACK = 57678,
  ID_SEND_IMMEDIATE = 57683,
  ID_SEND_STRING = 57688,
};

// The frame's private messages to its port windows.
enum : int {
  WM_PORT_COMMAND = 0x1400,
  WM_PORT_SHUTDOWN = 0x1401,
  WM_TOGGLE_TOOLBARS = 0x1402,
  WM_TOGGLE_TOOLBAR = 0x1403,
  WM_TOGGLE_STATUSBARS = 0x1404,
  WM_TOGGLE_STATUSBAR = 0x1405,
  WM_CLEAR_SCREEN = 0x1406,
  WM_SET_PANE = 0x1407,
  WM_CHANGE_VIEW = 0x1408,
  WM_START_SENDING = 0x1409,
  WM_STOP_SENDING = 0x140A,
  WM_START_RECEIVING = 0x140B,
  WM_STOP_RECEIVING = 0x140C,
  WM_APPLY_SETTINGS_ALL = 0x140D,
  WM_APPLY_DEFAULT_DCB = 0x140E,
};

}  // namespace nubi2

namespace nubi2 {

// Menu and tool ids of wxWidgets stay below 0x8000: every command (32768 up) is carried 0x8000
// lower, and every id below 0x8000 that comes back is a command carried so. The commands all
// land clear of wxWidgets' stock ids (5000 to 5999), which therefore never reach a command.
constexpr int kCommandBase = 0x8000;
constexpr int WxId(int command) { return command >= kCommandBase ? command - kCommandBase : command; }
constexpr int CommandOf(int wxId) { return wxId >= 0 && wxId < kCommandBase ? wxId + kCommandBase : wxId; }
constexpr bool CarriedClearOfStockIds(int command) {
  return command >= kCommandBase && CommandOf(WxId(command)) == command &&
         (WxId(command) < 4999 || WxId(command) > 5999);
}
static_assert(CarriedClearOfStockIds(ID_OPEN_CLOSE) && CarriedClearOfStockIds(ID_DTR) &&
              CarriedClearOfStockIds(ID_RTS) && CarriedClearOfStockIds(ID_SEND_STRING) &&
              CarriedClearOfStockIds(59393));

}  // namespace nubi2
