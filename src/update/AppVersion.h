#pragma once

#include <QString>

// The version and build number compiled into this program.
namespace AppVersion {

QString version();
QString build();

} // namespace AppVersion
