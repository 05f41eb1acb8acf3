#include "gasdev.h"
