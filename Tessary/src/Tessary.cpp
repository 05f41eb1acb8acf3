#include "Tessary.h"
