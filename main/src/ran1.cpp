#include "ran1.h"
