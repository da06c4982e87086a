#pragma once

#include "platform/DesktopPlatform.h"

// Parts for a desktop session without a supported input backend (today: Wayland).
// Nothing fails silently: every operation reports that it is unavailable, and why.
namespace UnavailablePlatform {

// "Wayland", "no display", ...: named in every reason.
std::unique_ptr<DesktopPlatform> create(const QString& sessionName);

} // namespace UnavailablePlatform
