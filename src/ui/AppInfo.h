#pragma once

#include "platform/TovVersion.h"

/// What the program says about itself.
namespace TovAppInfo {

/// The About box's line: the version without its patch number.
inline constexpr const char* VersionLine = "Tov " TOV_VERSION_MAJOR_MINOR;

/// Where "Tov Home Page" leads. The ".example" name cannot reach anyone else's site; it is to
/// be replaced by the product's real address once there is one.
inline constexpr const char* HomePageUrl = "https://tov.orvane.example/";

} // namespace TovAppInfo
