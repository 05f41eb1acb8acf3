#include "Daubechies.h"
