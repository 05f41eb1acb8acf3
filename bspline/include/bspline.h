// B-spline prefilters, interpolation and derivative kernels on plain arrays.
#ifndef BSPLINE_H
#define BSPLINE_H


#endif
