/*
 * Computes the feed-forward residual in place: x goes through layer norm, the up projection, GELU
 * and the down projection, and the result is added back onto x.
 */
#include "asr/whisper/Layers.h"

#include "asr/core/Kernels.h"

namespace whisper {

void addResidualMlp(asr::Matrix& x, const asr::Norm& norm, const asr::Linear& up, const asr::Linear& down,
    asr::Matrix& normed, asr::Matrix& hidden, asr::Matrix& projected)
{
    asr::layerNorm(x, norm, normed);
    asr::linear(normed, up, hidden);
    asr::gelu(hidden.data(), hidden.size());
    asr::linear(hidden, down, projected);
    asr::addInPlace(x, projected);
}

} // namespace whisper
