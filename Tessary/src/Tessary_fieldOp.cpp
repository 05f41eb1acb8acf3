#include "Tessary_fieldOp.h"
