// nubi2: the serial and TCP test terminal.
#include "nubi_app.hpp"

wxIMPLEMENT_APP(nubi2::CNubiApp);
