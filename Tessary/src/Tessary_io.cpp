#include "Tessary_io.h"
