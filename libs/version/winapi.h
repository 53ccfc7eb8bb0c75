#pragma once
// The Windows headers for the units that call the system's version services, without the min and
// max macros that would break std::min. Empty elsewhere.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winver.h>
#endif
