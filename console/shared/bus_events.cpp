/*
 * Carries registered messages between the message bus and wxWidgets' event queues. Broadcasts go
 * out through a bus, while a WindowBusListener turns each message it receives into an event for
 * its window.
 */
#include "shared/bus_events.hpp"

#include "private_folder.hpp"
#include "registered_messages.hpp"

#include <cstdio>

namespace lh::console {

wxDEFINE_EVENT(EVT_LH_REGISTERED_MESSAGE, RegisteredMessageEvent);

bool RegisteredMessageEvent::Is(std::string_view text) const { return msgbus::SameMessage(message_.text, text); }

WindowBusListener::WindowBusListener(wxEvtHandler* window, msgbus::MessageBus& bus) : window_(window), bus_(bus) {
  // From here the bus may call this object, so the members are set first; the window and the bus
  // must both outlive the listener.
  bus_.AddListener(this);
}

WindowBusListener::~WindowBusListener() { bus_.RemoveListener(this); }

void WindowBusListener::OnBusMessage(const msgbus::BusMessage& message) {
  // wxQueueEvent takes ownership of the event and may be called from any thread; the handler runs
  // later, from the window's event loop.
  wxQueueEvent(window_, new RegisteredMessageEvent(EVT_LH_REGISTERED_MESSAGE, message));
}

msgbus::MessageBus& ConsoleBus() {
  // Built on the first call, which the language makes thread-safe.
  static msgbus::MessageBus bus;
  return bus;
}

bool StartConsoleBus() {
  std::string error;
  const std::string folder = msgbus::BusFolder(&error);
  if (folder.empty() || !ConsoleBus().Start(folder, &error)) {
    std::fprintf(stderr, "lthd: other consoles cannot be reached: %s\n", error.c_str());
    return false;
  }
  return true;
}

void BroadcastRegisteredMessage(std::string_view text, std::uintptr_t wParam, std::intptr_t lParam) {
  ConsoleBus().Broadcast(msgbus::BusMessage{std::string(text), wParam, lParam});
}

void PostRegisteredMessage(wxEvtHandler* window, std::string_view text, std::uintptr_t wParam, std::intptr_t lParam) {
  // Goes round the bus, so no other window or console gets it.
  wxQueueEvent(window, new RegisteredMessageEvent(EVT_LH_REGISTERED_MESSAGE,
                                                  msgbus::BusMessage{std::string(text), wParam, lParam}));
}

void BusBroadcaster::PostToAllWindows(const std::string& message, std::uintptr_t wParam, std::intptr_t lParam) {
  bus_.Broadcast(msgbus::BusMessage{message, wParam, lParam});
}

}  // namespace lh::console
