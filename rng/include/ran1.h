// Uniform deviates in (0, 1).
#ifndef RAN1_H
#define RAN1_H

// Next uniform deviate, strictly between 0 and 1, in single precision.
//
// Minimal-standard multiplicative generator (multiplier 16807, modulus 2^31 - 1,
// Schrage's method) behind a 32-entry shuffle table.
//   idum  // seed owned by the caller; after the call it holds the generator
//         // state (1 ... 2^31 - 2). Write 0 or a negative value to restart the
//         // sequence from the negated value (0 and -1 both restart from 1).
// The shuffle table is process-wide static state: one generator per process,
// one thread. The first call always builds the table, whatever the seed.
float ran1(long* idum);

#endif
