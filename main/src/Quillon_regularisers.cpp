// Regularisation terms of WavOpticalFlow: quadratic forms of the level block built from
// the Galerkin matrices (one kernel on CBLAS, the forms as a table from key to terms),
// the ridge on a band range of the fractional bases, and the fractional Gaussian prior
// of the divergence-free basis (matrix series or exact Fourier form).
#include "Quillon.h"

#include "Quillon_evalWork.h"
#include "Quillon_regulTypes.h"
#include "Quillon_sizes.h"
#include "Tessary.h"
#include "blasSetUp.h"

#include <cblas.h>

#include <cmath>
#include <iostream>

// ---- regularisation terms ----

namespace {

using cimg_library::CImgArgumentException;

// Value and gradient of a quadratic form of the level block given as a sum of terms
// coef·A·Θ_in·B, each added to the gradient J_out of one plane:
//
//   begin   J_p = 0 (planes P rows × Q columns, row-major like the level block)
//   add     J_out += coef · A·Θ_in·B   (two CBLAS products through one work matrix)
//   finish  g += gamma·J, returns ½·gamma·Σ_p ⟨Θ_p, J_p⟩
//
// A is P × P and acts on the rows (the field's x index), B is Q × Q and acts on the
// columns (the field's y index). The work images are the estimator's, so an evaluation
// allocates nothing once the level's first one has run.
class QuadraticForm {
 public:
  QuadraticForm(const double* x, int planes, int P, int Q, CImg<double>& product,
                CImg<double>* grad)
      : x_(x), planes_(planes), P_(P), Q_(Q), product_(product), grad_(grad) {
    readyBlas();
    product_.assign(Q, P, 1, 1);
    for (int p = 0; p < planes_; ++p) grad_[p].assign(Q, P, 1, 1).fill(0.0);
  }

  void add(double coef, const CImg<double>& A, int in, const CImg<double>& B, int out) {
    // Missing or stale matrices would be read out of bounds: refuse them.
    if (A.width() != P_ || A.height() != P_ || B.width() != Q_ || B.height() != Q_)
      throw CImgArgumentException(
          "Regularisation: Galerkin matrices of %d×%d and %d×%d for a level block of %d rows × "
          "%d columns (not loaded for this level).",
          A.height(), A.width(), B.height(), B.width(), P_, Q_);
    const double* X = x_ + static_cast<long>(in) * P_ * Q_;
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, P_, Q_, P_, 1.0, A.data(), P_, X,
                Q_, 0.0, product_.data(), Q_);
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, P_, Q_, Q_, coef, product_.data(),
                Q_, B.data(), Q_, 1.0, grad_[out].data(), Q_);
  }

  double finish(double gamma, double* g) const {
    const long n = static_cast<long>(P_) * Q_;
    double S = 0;
    for (int p = 0; p < planes_; ++p) {
      const double* X = x_ + p * n;
      const double* J = grad_[p].data();
      double* G = g + p * n;
      for (long i = 0; i < n; ++i) {
        S += X[i] * J[i];
        G[i] += gamma * J[i];
      }
    }
    return 0.5 * gamma * S;
  }

 private:
  const double* x_;
  int planes_, P_, Q_;
  CImg<double>& product_;
  CImg<double>* grad_;
};

// The Galerkin matrices of a quadratic form, as loaded by setMatrices.
enum Mat { M0, M1, M1t, M2, M3, M3t, M4, M6 };

struct KeyTerm {
  double coef;
  Mat A;
  int in;  // plane of the block the term reads (0: U or the stream function, 1: V)
  Mat B;
  int out;  // gradient plane it adds to
};

// One regularisation key: the gradient J_out = Σ coef·A·Θ_in·B of each plane, and the
// value ½·gamma·Σ_p ⟨Θ_p, J_p⟩ (the cross terms of keys 14 and 15 appear once in each
// plane's gradient, as adjoints of each other).
struct KeyForm {
  int key;
  int planes;
  int nTerms;
  KeyTerm terms[8];
};

const KeyForm kForms[] = {
    // standard basis, type 1: u_x² + u_y² + v_x² + v_y²
    {11, 2, 4, {{1, M2, 0, M0, 0}, {1, M0, 0, M2, 0}, {1, M2, 1, M0, 1}, {1, M0, 1, M2, 1}}},
    // type 2: u_xx² + u_yy² + v_xx² + v_yy²
    {12, 2, 4, {{1, M4, 0, M0, 0}, {1, M0, 0, M4, 0}, {1, M4, 1, M0, 1}, {1, M0, 1, M4, 1}}},
    // type 3: (Δu)² + (Δv)²
    {13, 2, 6,
     {{1, M4, 0, M0, 0}, {1, M0, 0, M4, 0}, {2, M2, 0, M2, 0},
      {1, M4, 1, M0, 1}, {1, M0, 1, M4, 1}, {2, M2, 1, M2, 1}}},
    // type 4: (u_x + v_y)²
    {14, 2, 4, {{1, M2, 0, M0, 0}, {1, M1, 1, M1, 0}, {1, M0, 1, M2, 1}, {1, M1t, 0, M1t, 1}}},
    // type 5: (v_xx − u_xy)² + (v_xy − u_yy)²
    {15, 2, 8,
     {{1, M0, 0, M4, 0}, {1, M2, 0, M2, 0}, {-1, M3, 1, M1, 0}, {-1, M1t, 1, M3t, 0},
      {1, M4, 1, M0, 1}, {1, M2, 1, M2, 1}, {-1, M3t, 0, M1t, 1}, {-1, M1, 0, M3, 1}}},
    // divergence-free basis, type 1, on the stream function: ψ_xx² + ψ_xy² + ψ_yy²
    {21, 1, 3, {{1, M4, 0, M0, 0}, {1, M0, 0, M4, 0}, {1, M2, 0, M2, 0}}},
    // type 5: (ψ_xxx + ψ_xyy)² + (ψ_xxy + ψ_yyy)²
    {25, 1, 4, {{1, M6, 0, M0, 0}, {1, M0, 0, M6, 0}, {3, M4, 0, M2, 0}, {3, M2, 0, M4, 0}}},
};

const KeyForm* formOfKey(int key) {
  for (const KeyForm& f : kForms)
    if (f.key == key) return &f;
  return nullptr;
}

// The derivative order of each Galerkin matrix of a form.
int orderOf(Mat m) {
  switch (m) {
    case M0: return 0;
    case M1: case M1t: return 1;
    case M2: return 2;
    case M3: case M3t: return 3;
    case M4: return 4;
    case M6: return 6;
  }
  return 0;
}

double fbmLevelFactor(double zeta) { return std::pow(2.0, -2 * zeta); }
double gradCurlLevelFactor(double) { return 16; }
double unitLevelFactor(double) { return 1; }

const quillon::RegulariserType kTypes[] = {
    {1, "order 1 regularization", true, false, unitLevelFactor},
    {2, "order 2 regularization", true, false, nullptr},
    {3, "laplacian regularization", true, false, nullptr},
    {4, "div regularization", true, false, nullptr},
    {5, "gradcurl regularization", true, false, gradCurlLevelFactor},
    {6, "fractional regularization", false, true, fbmLevelFactor},
};

// Element k of a matrix list, or an empty image when the list is shorter: the kernel
// then refuses it instead of reading past the list.
const CImg<double>& elementOr(const CImgList<double>& list, int k) {
  static const CImg<double> empty;
  return (k >= 0 && k < static_cast<int>(list.size())) ? list[k] : empty;
}

}  // namespace

const quillon::RegulariserType* quillon::regulariserType(int regul) {
  for (const RegulariserType& t : kTypes)
    if (t.type == regul) return &t;
  return nullptr;
}

std::vector<int> quillon::integerOrdersOfKey(int key) {
  const KeyForm* form = formOfKey(key);
  bool used[7] = {};
  if (form)
    for (int t = 0; t < form->nTerms; ++t) {
      used[orderOf(form->terms[t].A)] = true;
      used[orderOf(form->terms[t].B)] = true;
    }
  std::vector<int> orders;
  for (int k = 0; k < 7; ++k)
    if (used[k]) orders.push_back(k);
  return orders;
}

quillon::LevelPlan quillon::levelPlan(WavOpticalFlow::Road road, int regul, bool approx,
                                      double weight, int l, int nDecomp) {
  using Road = WavOpticalFlow::Road;
  const RegulariserType* type = regulariserType(regul);
  LevelPlan plan;
  switch (road) {
    case Road::Standard:
      if (regul > 0) plan.matrices = LevelMatrices::Galerkin;
      plan.priorActs = weighs(weight) && type && type->galerkinForm && l > 0;
      break;
    case Road::DivergenceFree:
      if (!weighs(weight)) break;
      plan.matrices = type && type->fractionalPrior && approx ? LevelMatrices::FractionalSeries
                                                              : LevelMatrices::Galerkin;
      // Types 2 to 4 reach keys without a form on this road.
      plan.priorActs = type && nDecomp - l < kPriorLevelsDivFree &&
                       (type->fractionalPrior ||
                        formOfKey(regularisationKey(false, true, regul)) != nullptr);
      break;
    case Road::Fractional:
    case Road::FractionalLeray:
      plan.priorActs = weighs(weight);
      break;
  }
  return plan;
}

bool WavOpticalFlow::priorActs(int l) const {
  return quillon::levelPlan(road, regul, approx, levelWeight(l), l, nDecomp).priorActs;
}

bool WavOpticalFlow::priorActsOnSomeLevel() const {
  for (int l = quillon::firstEstimatedLevel(road); l <= nEstim; ++l)
    if (priorActs(l)) return true;
  return false;
}

double WavOpticalFlow::addHighOrderRegul(const double* x, double* g) {
  return highOrderRegul(gamma, x, g);
}

double WavOpticalFlow::addFracDivFreeRegul(int lvl, const double* x, double* g) {
  return bandRidge(gamma, lvl, x, g);
}

double WavOpticalFlow::addFracGaussPrior_New(const double* x, double* g) {
  return fracGaussPrior(gamma, x, g);
}

double WavOpticalFlow::priorWeight() const {
  return gamma * (static_cast<double>(dimW) * dimH);
}

double WavOpticalFlow::highOrderRegul(double weight, const double* x, double* g) {
  const int key = quillon::regularisationKey(fraction, divFree, regul);
  std::cout << "--- " << key;
  const KeyForm* form = formOfKey(key);
  if (!form) {
    std::cout << "carefull, no regularization label correspondance ... " << std::endl;
    return 0;
  }
  if (!quillon::weighs(weight)) return 0;  // nothing to add: skip the products

  const CImg<double>* mats[] = {&elementOr(evenMass, 0), &elementOr(oddMass, 0),
                                &elementOr(oddMass, 1),  &elementOr(evenMass, 1),
                                &elementOr(oddMass, 2),  &elementOr(oddMass, 3),
                                &elementOr(evenMass, 2), &elementOr(evenMass, 3)};
  const quillon::LevelBlock b = quillon::levelBlock(n0w, n0h, nDecomp, currentLvl);
  QuadraticForm q(x, form->planes, b.P, b.Q, work->regulProduct, work->regulGrad);
  for (int t = 0; t < form->nTerms; ++t) {
    const KeyTerm& k = form->terms[t];
    q.add(k.coef, *mats[k.A], k.in, *mats[k.B], k.out);
  }
  return q.finish(weight, g);
}

double WavOpticalFlow::bandRidge(double weight, int lvl, const double* x, double* g) {
  std::cout << "+++";
  // The two planes of the level block; with nDecomp = n0w = n0h it is 2^lvl on each side.
  const quillon::LevelBlock b = quillon::levelBlock(n0w, n0h, nDecomp, lvl);
  const long n = b.size();
  const int nq = quillon::log2Floor(b.Q), nr = quillon::log2Floor(b.P);
  double F = 0;
  for (int sx = 0; sx < nq; ++sx)
    for (int sy = 0; sy < nr; ++sy) {
      if (!quillon::bandSelected(n0w, n0h, sx, sy, quillon::BandLength::Half, MinPwrRange,
                                 MaxPwrRange))
        continue;
      for (int r = quillon::bandStart(sy); r < quillon::pow2(sy + 1); ++r)
        for (int q = quillon::bandStart(sx); q < quillon::pow2(sx + 1); ++q) {
          const long i = static_cast<long>(r) * b.Q + q;
          g[i] += weight * x[i];
          g[n + i] += weight * x[n + i];
          F += weight * (x[i] * x[i] + x[n + i] * x[n + i]);
        }
    }
  return 0.5 * F;
}

double WavOpticalFlow::fracGaussPrior(double weight, const double* x, double* g) {
  std::cout << "***";
  const int l = currentLvl;
  const quillon::LevelBlock b = quillon::levelBlock(n0w, n0h, nDecomp, l);
  const double H = -1 - zeta;

  if (approx) {
    // Series of separable terms ½ Σ_k (A_k ⊗ P_k + P_k ⊗ A_k) ≈ |ω|^(2(H+2)), with the
    // level's scale factor 2^(2(l − nDecomp) + n0w) / (2·dimH).
    const int K = static_cast<int>(H) + 2;
    if (K < 0 || !quillon::weighs(weight)) return 0;
    const double coef = std::ldexp(1.0, 2 * (l - nDecomp) + n0w) / 2 / dimH;
    QuadraticForm q(x, 1, b.P, b.Q, work->regulProduct, work->regulGrad);
    for (int k = 0; k <= K; ++k) {
      q.add(coef, elementOr(a_pStiffH, k), 0, elementOr(pStiffW, k), 0);
      q.add(coef, elementOr(pStiffH, k), 0, elementOr(a_pStiffW, k), 0);
    }
    return q.finish(weight, g);
  }

  // Exact: the block synthesised on a grid of its own size, differentiated in the
  // Fourier domain with order 2(H + 2) = 2(1 − zeta), and analysed back. The block is a
  // decomposition of depth l of that grid.
  std::cout << "*";
  // Both transforms and the operator write into the estimator's work images, and the
  // two divisions by dimH are applied once at the end (every step is linear).
  const CImg<double> block(x, b.Q, b.P, 1, 1, true);
  wav.anisCompose2D(block, l, true, work->regulPlane);
  fracDerivOrInt_1Band(work->regulPlane, 2 * (H + 2), work->regulPhi);
  wav.anisDecompose2D(work->regulPhi, l, true, work->regulGrad[0]);
  const double* G = work->regulGrad[0].data();
  const double scale = 1.0 / (static_cast<double>(dimH) * dimH);
  double S = 0;
  const long n = b.size();
  for (long i = 0; i < n; ++i) {
    const double Gi = scale * G[i];
    g[i] += weight * Gi;
    S += 0.5 * x[i] * Gi;
  }
  return weight * S;
}

// ---- end of regularisation terms ----
