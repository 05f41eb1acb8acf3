// Normal deviates (zero mean, unit variance) drawn from ran1.
#ifndef GASDEV_H
#define GASDEV_H


#endif
