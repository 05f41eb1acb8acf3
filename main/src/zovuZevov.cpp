#include "zovuZevov.h"
