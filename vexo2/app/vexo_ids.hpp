// Command ids of the port monitor's menus, toolbar and context menus (menu ids stay below
// 0x7fff on every port of wxWidgets).
#pragma once

namespace lh::vexo2 {

enum CommandId {
  ID_HELP_CONTENTS = 12771,
  ID_ADD_PORTS = 12772,
  ID_REMOVE_PORTS = 12773,
  ID_ADD_COLUMNS = 12774,
  ID_REMOVE_COLUMNS = 12775,
  ID_SETTINGS = 12777,
  ID_DEFAULT_COLUMNS = 12779,
  ID_RESET_VALUES = 12780,
  ID_APP_EXIT = 12782,
  ID_REMOVE_ROW = 12783,
  ID_RESET_ROW = 12784,
  ID_CONVERT = 12785,
  ID_REMOVE_COLUMN = 12786,
  ID_RESET_COLUMN = 12787,
  ID_VIEW_TOOLBAR = 12788,
  ID_VIEW_STATUS_BAR = 12789,
};

}  // namespace lh::vexo2
