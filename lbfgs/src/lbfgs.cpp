#include "lbfgs.h"
