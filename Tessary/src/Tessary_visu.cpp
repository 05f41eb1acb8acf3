#include "Tessary_visu.h"
