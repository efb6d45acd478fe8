#pragma once

#include "audiofile/PcmDecoding.h"

#include <QtGlobal>

// A decode that stops once, for stallMs, when it has atFrames of the file,
// as a decoder thread kept from running on a busy machine does; then it
// goes on to the end. A cancel ends it.
DecodeFunction stallingDecode(qint64 atFrames, int stallMs);
