// Uniform deviates in (0, 1).
#ifndef RAN1_H
#define RAN1_H


#endif
