// The splash screen: a borderless picture in the middle of the main window while the
// console starts, hidden by its own timer.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/timer.h>

namespace lh::console {

inline constexpr int kSplashPictureId = 244;

class CSplashScr : public wxFrame {
 public:
  ~CSplashScr() override;

  // The process-wide switch the command line sets before the main window exists.
  static void EnableSplash(bool on);
  static bool SplashEnabled();
  // 1 when the splash window was shown; 0 when the switch is off, a splash is already shown,
  // the picture is unknown or the window could not be made.
  static int ShowSplash(int milliseconds, int pictureId, wxWindow* parent);
  // Destroys the splash window and repaints the application's main window at once.
  static void HideSplash();
  static CSplashScr* Current();

  const wxBitmap& Picture() const { return picture_; }

 private:
  CSplashScr() = default;
  void OnPaint(wxPaintEvent& event);

  wxBitmap picture_;
  wxTimer timer_;
};

// The picture of a resource id (620 × 270 pixels); an invalid bitmap for an unknown id.
wxBitmap LoadSplashPicture(int pictureId);

}  // namespace lh::console
