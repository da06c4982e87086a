#pragma once
// Pieces shared by the encoder and decoder stacks.

#include "asr/core/Matrix.h"

namespace whisper {

// x += down(GELU(up(LN(x)))): the pre-LN feed-forward block. The other three
// matrices are the caller's scratch, reused between calls.
void addResidualMlp(asr::Matrix& x, const asr::Norm& norm, const asr::Linear& up, const asr::Linear& down,
    asr::Matrix& normed, asr::Matrix& hidden, asr::Matrix& projected);

} // namespace whisper
