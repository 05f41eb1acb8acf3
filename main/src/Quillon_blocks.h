// Quillon_blocks: copies of a level block between a coefficient store, the optimiser's
// variables and a coefficient image. Internal to the estimator unit (main/src).
#ifndef QUILLON_BLOCKS_H
#define QUILLON_BLOCKS_H

#include "Quillon.h"
#include "Quillon_sizes.h"

namespace quillon {

// The level block of one plane of `store` (a coefficient store of one or more planes)
// into the Q×P×planes image `block`, and back. Only the top-left Q×P corner of each
// plane is read or written; block is reassigned (to zeros first) when its size differs.
void blockFromStore(const CImg<double>& store, LevelBlock b, int planes, CImg<double>& block);
void blockToStore(const CImg<double>& block, LevelBlock b, int planes, CImg<double>& store);

// Coefficient image `coeff` (H wide, W high, kept) set to zero except for the Q×P block
// `x` (row by row, the field's y index fastest) in its top-left corner.
void placeBlock(const double* x, LevelBlock b, CImg<double>& coeff);

}  // namespace quillon

#endif
