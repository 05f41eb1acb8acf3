// Quillon_regulTypes: the regularisation types (-r) of the estimator and the keys of their
// quadratic forms. Internal to the estimator unit (main/src); the records themselves are in
// Quillon_regularisers.cpp.
#ifndef QUILLON_REGULTYPES_H
#define QUILLON_REGULTYPES_H

#include <cmath>
#include <vector>

#include "Quillon.h"

namespace quillon {

// One regularisation type (-r): what its prior needs loaded, which levels it weighs and how
// its weight goes from level to level. Types without a record (0, and 7 and above) add no
// prior on any road.
struct RegulariserType {
  int type;              // the -r value
  const char* label;     // its line in the settings summary
  bool galerkinForm;     // a quadratic form of Galerkin matrices: the form of its key
                         // (formOfKey), whose terms say which matrices to load
  bool fractionalPrior;  // the fBm prior: the fractional series (-app) or the exact form
  // Per-level factor f of the weight off the standard road: -a/f^nDecomp, then on the
  // divergence-free road f once per level (-a at the finest); null: the weight stays -a.
  double (*levelFactor)(double zeta);
};
const RegulariserType* regulariserType(int regul);

// Whether a regularisation weight (-a, or the weight of a level) adds a prior: neither 0 nor
// not a number (the level factors can make one: 0·∞). A weight that does not weigh adds
// nothing, and its prior's products are skipped.
inline bool weighs(double weight) { return weight != 0 && !std::isnan(weight); }

// On the divergence-free road the prior weighs only the last levels: nDecomp − l below this.
constexpr int kPriorLevelsDivFree = 4;

// Orders of the Galerkin matrices the quadratic form of a regularisation key reads, in
// loading order (0, 1 with its transpose, 2, 3 with its transpose, 4, 6); none for the keys
// without a form. Derived from the form's terms.
std::vector<int> integerOrdersOfKey(int key);

// What level l of a road loads before its optimiser runs, and whether its prior adds to the
// level's cost, decided here only: prepareLevel loads it, coefficientFiles lists the files of
// every level the run estimates, priorActs reports it.
enum class LevelMatrices {
  None,              // nothing (the fractional roads' band ridge reads no matrix)
  Galerkin,          // setMatrices: the matrices of the key's form (none for a key without one)
  FractionalSeries,  // setFracMatrices_New: the fractional series of -z (-app), the band mask
};
struct LevelPlan {
  LevelMatrices matrices = LevelMatrices::None;
  bool priorActs = false;  // the prior adds to the cost of the level
};
//   road, regul, approx  the road, the regularisation type (-r), the series form (-app)
//   weight               the level's regularisation weight (levelWeight)
//   l, nDecomp           the level and the number of decomposition levels
// The standard road loads the matrices of its type at every level, whatever the weight, and
// its prior acts above level 0 (the uniform field, which no derivative weighs) for the types
// with a Galerkin form; the divergence-free road loads when the level's weight weighs, and
// its prior acts on the last kPriorLevelsDivFree levels for the types it has a prior for;
// the band ridge of the fractional roads acts at every level, whatever the type.
LevelPlan levelPlan(WavOpticalFlow::Road road, int regul, bool approx, double weight, int l,
                    int nDecomp);

// The first level the driver of a road solves, before the next ones up to nEstim: level 0,
// the uniform field, on the standard road; level 1 on the others, whose mean motion stands
// for level 0.
inline int firstEstimatedLevel(WavOpticalFlow::Road road) {
  return road == WavOpticalFlow::Road::Standard ? 0 : 1;
}

// Regularisation key: 11 … 16 on the standard basis, 21 … 26 on the divergence-free
// basis, 1 … 6 on the fractional bases.
inline int regularisationKey(bool fraction, bool divFree, int regul) {
  return (fraction ? 0 : divFree ? 20 : 10) + regul;
}

}  // namespace quillon

#endif
