#pragma once

#include <QByteArray>

// Asks the sound server (PulseAudio, or PipeWire's PulseAudio service) which source
// is the default input at this moment. Qt 6.4 reads the default once and misses
// later changes made in the desktop's sound settings.
namespace SoundServerDefault {

// The default source's name, or an empty array when the server gave no answer
// within timeoutMs.
QByteArray currentSourceName(int timeoutMs = 500);

} // namespace SoundServerDefault
