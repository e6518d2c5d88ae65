// The control the run controller relabels: the window's Start/Stop button. The window's resource
// numbers take it from here; the resource compiler reads this file too, so it holds only the
// number.
#pragma once

#define IDC_START_STOP 1000
