// Quillon_meanMotion: the helpers of the mean motion (U0, V0) that the divergence-free and
// fractional roads estimate alone before each level's coefficients: its start from a first
// guess and the weights of its data term. Defined in Quillon_divFree.cpp, beside the mean
// motion's runs. Internal to the estimator unit (main/src).
#ifndef QUILLON_MEANMOTION_H
#define QUILLON_MEANMOTION_H

#include "Quillon.h"

namespace quillon {

// Mean of each slice of the field UV over the input frame: weighted by `mask` (W×H, the
// padding at 0) when it is not empty, else over the whole frame. Writes mean[0] (U), mean[1]
// (V); a mask without weight gives 0.
void frameMean(const CImg<double>& UV, const CImg<double>& mask, double mean[2]);

// Weights of the mean motion's data term: `weights` (W×H; empty counts as all ones) set to 0
// within `margin` pixels of the frame's edges and of every pixel of weight 0, that is along
// the seam of the periodic border and the edges of the input frame in the padding. When the
// band would leave no weight, `weights` is returned unchanged.
CImg<double> meanWeights(const CImg<double>& weights, int W, int H, int margin);
// The band's width for a field UV on a frame of side N: N/16, and at least the largest
// displacement plus the spline's support and the border's difference (4 pixels); at most N/4.
int meanMargin(const CImg<double>& UV, int N);

}  // namespace quillon

#endif
