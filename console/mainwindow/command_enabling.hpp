// Which main-window commands are enabled, from the active view and its selection, and the
// address walk of Assign IP to Multiple Devices: both apart from any widget.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lh::console {

enum class CommandView { kTree, kList, kDetail };

struct CommandContext {
  CommandView view = CommandView::kList;
  // The active view's SelectionKinds: each distinct kind of the selection followed by a
  // comma, kinds 2, 0 and 6 already mapped to 1, 9 and 5.
  std::string selectionKinds;
  int selectedCount = 0;
  // The current folder's name ("ROOT" at the top).
  std::string currentItem;
  // Capability flags of the selected device when one is selected.
  std::uint8_t capabilityFlags = 0;
};

// Every command from 1012 to 32876 goes through this; a command the rules do not name stays
// enabled.
bool IsCommandEnabled(const CommandContext& context, int command);

// The addresses of Assign IP to Multiple Devices: the start address's last octet plus a
// running offset, skipping addresses another device has. The walk stays inside the start
// address's subnet (the mask's, else the /24 of the last octet) and never gives its network
// or broadcast address.
class AssignIpWalk {
 public:
  // mask: dotted text, empty or invalid for /24.
  AssignIpWalk(std::array<std::uint8_t, 4> start, const std::string& mask);
  // The next address that isUnique accepts; nullopt when the subnet has none left.
  std::optional<std::string> Next(const std::function<bool(const std::string&)>& isUnique);
  // The box shown when the walk ran out.
  std::string ExhaustedText() const;

 private:
  std::uint32_t start_;
  std::uint32_t network_;
  std::uint32_t broadcast_;
  std::uint32_t last_;  // the highest address the walk may reach
  std::uint32_t offset_ = 0;
};

}  // namespace lh::console
