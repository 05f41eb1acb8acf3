#include "bspline.h"
