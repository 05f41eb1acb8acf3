// Tessary: fractional Brownian motion fields sampled in the Fourier domain.
#include "Tessary.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "Tessary_fourierGrid.h"
#include "gasdev.h"

using namespace tessary;

void fourierBrownianSampling(CImg<double>& uv, double zeta, double minS, double maxS, bool divZero) {
  exitUnlessField("fourierBrownianSampling", uv);
  std::srand(0);
  std::cout << "zeta:" << zeta << "\n";
  const int W = uv.width(), H = uv.height();
  // Full spectra of U and V: the real parts are built in the field's own
  // slices, the imaginary parts in work images.
  CImg<double> ure = uv.get_shared_slice(0), vre = uv.get_shared_slice(1);
  ure.fill(0.0);
  vre.fill(0.0);
  thread_local CImg<double> uim, vim;
  uim.assign(W, H, 1, 1);
  vim.assign(W, H, 1, 1);
  uim.fill(0.0);
  vim.fill(0.0);
  double* const ur = ure.data();
  double* const ui = uim.data();
  double* const vr = vre.data();
  double* const vi = vim.data();

  // Same seed on every call: the system generator restarted from 0.
  const float r = static_cast<float>(std::rand());
  long seed = -static_cast<long>(static_cast<int>(r * 10000.0f / 2147483648.0f));

  bool bandMet = false;
  forEachFrequencyGroup(W, H, [&](const FrequencyGroup& g) {
    if (g.kind == FrequencyGroup::Main) {
      const bool zero = g.k2 == 0.0;
      const double normS = zero ? -1.0 : 1.0 / std::sqrt(g.k2);  // wavelength, pixels
      if (!(minS <= normS && normS <= maxS)) return;
      bandMet = true;
      if (zero) return;
      const double amp = fractionalFactor(g.k2, zeta);
      auto draw = [&] { return static_cast<double>(gasdev(&seed)) * amp; };
      if (g.count == 4) {
        // Interior: two conjugate pairs, Hermitian-symmetric.
        const long a = g.pos[0].offset(W);  // (j, i)
        const long d = g.pos[1].offset(W);  // (W−j, i)
        const long c = g.pos[2].offset(W);  // (j, H−i)
        const long b = g.pos[3].offset(W);  // (W−j, H−i), partner of a
        double t;
        t = draw(); ur[a] = t; ur[b] = t;
        t = draw(); ui[b] = t; ui[a] = -t;
        t = draw(); vr[a] = t; vr[b] = t;
        t = draw(); vi[b] = t; vi[a] = -t;
        t = draw(); ur[c] = t; ur[d] = t;
        t = draw(); vi[c] = t; vi[d] = -t;
        t = draw(); vr[c] = t; vr[d] = t;
        t = draw(); ui[c] = t; ui[d] = -t;
      } else {
        // On an axis: the position and its mirror, drawn independently.
        const long p = g.pos[0].offset(W), m = g.pos[1].offset(W);
        ur[m] = draw(); ur[p] = draw(); ui[m] = draw(); ui[p] = draw();
        vr[m] = draw(); vr[p] = draw(); vi[m] = draw(); vi[p] = draw();
      }
      return;
    }
    // Nyquist column, row and corner: drawn whatever the band, once the band
    // met any frequency of the main part.
    if (!bandMet) return;
    const double amp = fractionalFactor(g.k2, zeta);
    for (int n = 0; n < g.count; ++n) {
      const long o = g.pos[n].offset(W);
      ur[o] = static_cast<double>(gasdev(&seed)) * amp;
      ui[o] = static_cast<double>(gasdev(&seed)) * amp;
      vr[o] = static_cast<double>(gasdev(&seed)) * amp;
      vi[o] = static_cast<double>(gasdev(&seed)) * amp;
    }
  });

  if (divZero)
    forEachFrequency(W, H, [&](const SpectrumPosition& p, double k2) { lerayAt(p, k2, W, H, ur, ui, vr, vi); });
  realPartOfInverse(ur, ui, W, H, ur);
  realPartOfInverse(vr, vi, W, H, vr);
  const double scale = std::sqrt(static_cast<double>(W) * H);
  ure *= scale;
  vre *= scale;
}
