// Quillon: the wavelet optical-flow estimator WavOpticalFlow.
#ifndef QUILLON_H
#define QUILLON_H

#include "Tessary_io.h"
#include "Tessary_fieldOp.h"
#include "Tessary.h"
#include "Daubechies.h"
#include "lbfgs.h"

#endif
