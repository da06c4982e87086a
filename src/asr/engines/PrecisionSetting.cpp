/*
 * Reads the stored computePrecision name and maps it to a precision, defaulting to automatic.
 */
#include "asr/engines/PrecisionSetting.h"

#include "core/SettingsStore.h"

asr::ComputePrecision computePrecisionSetting(const SettingsStore& settings)
{
    const QString name = settings.string(SettingsStore::Keys::computePrecision);
    return asr::computePrecisionFromName(name.toStdString()).value_or(asr::ComputePrecision::Automatic);
}
