// Normal deviates (zero mean, unit variance) drawn from ran1.
#ifndef GASDEV_H
#define GASDEV_H

// Next standard normal deviate, in single precision, by the polar Box-Muller
// method on ran1.
//   idum  // seed handed to ran1 (see ran1.h); write 0 or a negative value to
//         // restart the uniform sequence.
// Each accepted pair of uniforms gives two deviates: one is returned, the other
// is held back (process-wide static state) and returned by the next call
// without looking at the seed. A restart of ran1 therefore does not discard a
// held-back deviate.
float gasdev(long* idum);

#endif
