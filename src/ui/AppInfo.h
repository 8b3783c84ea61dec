#pragma once

#include "platform/TovVersion.h"

/// What the program says about itself.
namespace TovAppInfo {

/// The About box's line: the version without its patch number.
inline constexpr const char* VersionLine = "Tov " TOV_VERSION_MAJOR_MINOR;

} // namespace TovAppInfo
