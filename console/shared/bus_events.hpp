// The registered window messages on wxWidgets: bus messages reach a window as events queued
// to it, so each handler runs on the main thread.
#pragma once

#include "core/base/core_services.hpp"
#include "message_bus.hpp"

#include <wx/event.h>

#include <string_view>

namespace lh::console {

class RegisteredMessageEvent : public wxEvent {
 public:
  RegisteredMessageEvent(wxEventType type, msgbus::BusMessage message)
      : wxEvent(0, type), message_(std::move(message)) {}
  wxEvent* Clone() const override { return new RegisteredMessageEvent(*this); }
  // Queued from other threads and consoles: not handled while a window only repaints.
  wxEventCategory GetEventCategory() const override { return wxEVT_CATEGORY_THREAD; }
  const msgbus::BusMessage& Message() const { return message_; }
  // True when this is the message of the given text.
  bool Is(std::string_view text) const;

 private:
  msgbus::BusMessage message_;
};

wxDECLARE_EVENT(EVT_LH_REGISTERED_MESSAGE, RegisteredMessageEvent);

// Hands every bus message to one window for as long as it lives.
class WindowBusListener : public msgbus::BusListener {
 public:
  WindowBusListener(wxEvtHandler* window, msgbus::MessageBus& bus);
  ~WindowBusListener() override;
  WindowBusListener(const WindowBusListener&) = delete;
  WindowBusListener& operator=(const WindowBusListener&) = delete;
  void OnBusMessage(const msgbus::BusMessage& message) override;

 private:
  wxEvtHandler* window_;
  msgbus::MessageBus& bus_;
};

// This console's bus: one per process, shared by the main frame and the properties windows.
msgbus::MessageBus& ConsoleBus();
// Binds the console's socket in the user's bus folder. When that fails the reason goes to
// stderr and the console carries on, its messages reaching its own windows only.
bool StartConsoleBus();

// Posts a registered message to every window of this console and of every other running
// console of the user.
void BroadcastRegisteredMessage(std::string_view text, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
// Posts a registered message to one window of this console.
void PostRegisteredMessage(wxEvtHandler* window, std::string_view text, std::uintptr_t wParam = 0,
                           std::intptr_t lParam = 0);

// The device table's broadcasts (and any other core service's) over the console's bus.
class BusBroadcaster : public WindowBroadcaster {
 public:
  explicit BusBroadcaster(msgbus::MessageBus& bus) : bus_(bus) {}
  void PostToAllWindows(const std::string& message, std::uintptr_t wParam, std::intptr_t lParam) override;

 private:
  msgbus::MessageBus& bus_;
};

}  // namespace lh::console
