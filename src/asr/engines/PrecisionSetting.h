#pragma once
// The user's choice of compute precision for the speech engines, read from the
// settings when a model load starts.

#include "asr/core/ComputePrecision.h"

class SettingsStore;

// The computePrecision setting; a missing or unknown value reads as automatic.
asr::ComputePrecision computePrecisionSetting(const SettingsStore& settings);
