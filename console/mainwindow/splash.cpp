/*
 * Draws a picture in memory and shows it in a borderless frame that goes away when a one-shot
 * timer fires. ShowSplash records the frame in current, which limits the process to one splash at
 * a time. HideSplash, run by the timer or by a caller, clears that pointer and destroys the frame.
 * Turning enabled off blocks later splashes but leaves a visible one up.
 */
#include "mainwindow/splash.hpp"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>

namespace lh::console {
namespace {

bool enabled = true;
CSplashScr* current = nullptr;

}  // namespace

wxBitmap LoadSplashPicture(int pictureId) {
  if (pictureId != kSplashPictureId) return wxBitmap();
  constexpr int kWidth = 620, kHeight = 270;
  wxBitmap picture(kWidth, kHeight, 24);
  wxMemoryDC dc(picture);
  dc.GradientFillLinear(wxRect(0, 0, kWidth, kHeight), wxColour(18, 44, 74), wxColour(44, 96, 140), wxSOUTH);
  // A lantern's light: warm rings behind the name.
  dc.SetPen(*wxTRANSPARENT_PEN);
  // Radii 110, 89, 68 and 47, largest first, so each smaller, brighter disc leaves a ring of the
  // one beneath; the core of radius 26 follows.
  for (int r = 110, step = 0; r > 26; r -= 21, ++step) {
    dc.SetBrush(wxBrush(wxColour(60 + 40 * step, 80 + 28 * step, 90 - 6 * step)));
    dc.DrawCircle(110, 135, r);
  }
  dc.SetBrush(wxBrush(wxColour(255, 214, 120)));
  dc.DrawCircle(110, 135, 26);
  dc.SetTextForeground(*wxWHITE);
  dc.SetFont(wxFontInfo(40).Family(wxFONTFAMILY_SWISS).Bold());
  dc.DrawText("Lanterhold", 240, 70);
  dc.SetFont(wxFontInfo(14).Family(wxFONTFAMILY_SWISS));
  dc.SetTextForeground(wxColour(210, 225, 240));
  dc.DrawText("Device management console", 244, 140);
  dc.SetFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS));
  dc.DrawText("Starting ...", 244, 220);
  dc.SelectObject(wxNullBitmap);
  return picture;
}

void CSplashScr::EnableSplash(bool on) { enabled = on; }

bool CSplashScr::SplashEnabled() { return enabled; }

CSplashScr* CSplashScr::Current() { return current; }

int CSplashScr::ShowSplash(int milliseconds, int pictureId, wxWindow* parent) {
  if (!enabled || current != nullptr) return 0;
  wxBitmap picture = LoadSplashPicture(pictureId);
  if (!picture.IsOk()) return 0;
  auto* splash = new CSplashScr;
  splash->picture_ = picture;
  // Popup without border or caption, the picture's size, owned by the parent.
  const long style = wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxFRAME_TOOL_WINDOW | (parent ? wxFRAME_FLOAT_ON_PARENT : 0);
  if (!splash->Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, picture.GetSize(), style)) {
    delete splash;
    return 0;
  }
  current = splash;
  splash->SetBackgroundStyle(wxBG_STYLE_PAINT);
  splash->SetCursor(*wxSTANDARD_CURSOR);
  splash->Bind(wxEVT_PAINT, &CSplashScr::OnPaint, splash);
  splash->timer_.SetOwner(splash);
  splash->Bind(wxEVT_TIMER, [](wxTimerEvent&) { HideSplash(); });
  // A main window not shown yet has no place of its own.
  if (parent && parent->IsShown())
    splash->CentreOnParent();
  else
    splash->CentreOnScreen();
  splash->Show();
  // Show only queues the paint; this draws the picture now, even if startup keeps the event loop
  // waiting.
  splash->Update();
  splash->timer_.StartOnce(milliseconds);
  return 1;
}

void CSplashScr::HideSplash() {
  if (current == nullptr) return;
  CSplashScr* splash = current;
  // Cleared first because Destroy may delete the frame later, and a new splash can be shown
  // meanwhile.
  current = nullptr;
  splash->timer_.Stop();
  splash->Hide();
  splash->Destroy();
  if (wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr; main != nullptr && main != splash) {
    main->Refresh();
    main->Update();
  }
}

CSplashScr::~CSplashScr() {
  // A frame destroyed another way, for instance with its parent, must not leave current dangling;
  // a late deletion must not clear a newer splash.
  if (current == this) current = nullptr;
}

void CSplashScr::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.DrawBitmap(picture_, 0, 0);
}

}  // namespace lh::console
