#pragma once
// On Windows a dialog is a real window: HWND and SetDlgItemTextW are the system's own.

#include "platform/kernel.h"
