#pragma once
// Products with the f16 weights of the cache that keep the widened values in the
// cores' caches: no f32 copy of a whole matrix is ever written to memory.

#include "ParakeetModel.h"

namespace parakeet {

// y [n, w.rows] (leading dimension ldy) = x [n, w.cols] (leading dimension ldx) · wᵀ.
// An f16 weight is widened a block of rows at a time by the worker that owns those
// output columns, so each worker packs only its own share of the weight.
void multiplyTransposed(const float* x, int ldx, int n, const WeightView& w, float* y, int ldy);

// y [w.rows] += w · x for one input row (a decoding step).
void multiplyAddVector(const WeightView& w, const float* x, float* y);

} // namespace parakeet
