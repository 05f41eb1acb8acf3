// Coiflet filter taps.
//
// Scaling filters of the Coiflet family with P = 2, 4, 6, 8, 10 vanishing moments,
// 3P taps each: the published coiflet coefficients, normalised to a tap sum of
// sqrt(2), stored verbatim with at most 15 decimals. Tap k stands at position k - P.
// Each row sums to sqrt(2) and has unit energy, but the rows are orthonormal under
// even shifts only to the accuracy of their digits (about 2e-11 for P = 2 ... 8,
// 5e-9 for P = 10); the transforms use them as they are.
//
// Each row is a file-scope array coif<P> holding plain decimal literals only: a
// generator of connection coefficients parses them from this file.
#include <iostream>
#include <cstdlib>

#include "Daubechies.h"
#include "exitStatus.h"

static const double coif2[6] = {
    0.038580777748006, -0.126969125396019, -0.077161555496012, 0.607491641386092,
    0.745687558934113, 0.226584265197034};

static const double coif4[12] = {
    0.016387336462992, -0.041464936781979, -0.067372554721965, 0.3861100668228,
    0.812723635449579, 0.417005184423784, -0.07648859907796, -0.059434418645969,
    0.023680171946988, 0.005611434818997, -0.001823208870999, -0.000720549445};

static const double coif6[18] = {
    -0.003793512863998, 0.007782596425996, 0.023452696141989, -0.065771911280968,
    -0.06112339000297, 0.405176902409802, 0.793777222625611, 0.42848347637779,
    -0.071799821618965, -0.08230192710596, 0.034555027572983, 0.015880544863992,
    -0.009007976136996, -0.002574517687999, 0.001117518770999, 0.00046621696,
    -0.000070983303, -0.000034599773};

static const double coif8[24] = {
    0.000892313668001, -0.001629492013002, -0.007346166328008, 0.016068943964018,
    0.026682300156029, -0.081266699680089, -0.056077313316062, 0.415308407030457,
    0.78223893092086, 0.434386056491478, -0.066627474263073, -0.096220442034106,
    0.039334427123043, 0.025082261845028, -0.015211731527017, -0.005658286686006,
    0.003751436157004, 0.001266561929001, -0.000589020757001, -0.000259974552,
    0.000062339034, 0.000031229876, -0.00000325968, -0.000001784985};

static const double coif10[30] = {
    -0.000212080862999, 0.000358589676998, 0.002178236304988, -0.004159358781978,
    -0.010131117537946, 0.023408156761876, 0.028168029061851, -0.091920010548514,
    -0.052043163215725, 0.42156620672677, 0.774289603735905, 0.437991626225683,
    -0.062035963905672, -0.105574208705442, 0.041289208740782, 0.032683574282827,
    -0.019761779011895, -0.009164231152952, 0.006764185418964, 0.002433373208987,
    -0.001662863768991, -0.000638131295997, 0.000302259519998, 0.000140541148999,
    -0.000041340484, -0.000021315014, 0.000003734597, 0.000002063806,
    -0.000000167408, -0.000000095158};

void Daubechies::setCoifletFilters() {
  const double* taps = nullptr;
  switch (nMoments) {
    case 2: taps = coif2; break;
    case 4: taps = coif4; break;
    case 6: taps = coif6; break;
    case 8: taps = coif8; break;
    case 10: taps = coif10; break;
    default:
      std::cout << "Non-implemented Coiflet (you asked " << nMoments
                << " vanishing moments), crashing !" << std::endl;
      std::exit(kExitCannotServe);
  }
  const int L = 3 * nMoments;
  h.assign(taps, L, 1, 1, 1);
  hOff = -nMoments;
  gOff = 2 - hOff - L;
  hbOff = 1 - hOff - L;
  gbOff = hOff - 1;
  // -3P/2 with P/2 truncated: exact for the even P accepted above.
  hiOff = -3 * (nMoments / 2);
  hibOff = 1 - 3 * (nMoments / 2);
}
