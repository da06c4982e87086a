/*
 * Returns the version and build strings set at compile time by QUILLVOX_VERSION and
 * QUILLVOX_BUILD_NUMBER.
 */
#include "update/AppVersion.h"

namespace AppVersion {

QString version()
{
    return QStringLiteral(QUILLVOX_VERSION);
}

QString build()
{
    return QStringLiteral(QUILLVOX_BUILD_NUMBER);
}

} // namespace AppVersion
