#include "Quillon.h"
