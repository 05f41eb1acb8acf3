// Line searches of the L-BFGS minimiser: backtracking (Armijo, Wolfe, strong Wolfe),
// orthant-wise backtracking for OWL-QN, and the More-Thuente search with its
// interval update.
//
// More & Thuente, "Line search algorithms with guaranteed sufficient decrease",
// ACM TOMS 20 (1994) 286-307: the search keeps an interval of uncertainty
// [stx, sty] around the step that first satisfies the sufficient-decrease and
// curvature conditions, and picks each trial step by safeguarded cubic or quadratic
// interpolation of the values and derivatives at the ends.
#include <cmath>
#include <cstddef>

#include "lbfgs.h"
#include "lbfgs_vector.h"

using namespace lbfgs_detail;

int line_search_backtracking(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* f, lbfgsfloatval_t* g,
                             lbfgsfloatval_t* d, lbfgsfloatval_t* stp, const lbfgsfloatval_t* xp,
                             const lbfgsfloatval_t* /*gp*/, lbfgsfloatval_t* /*w*/,
                             lbfgs_call_context* cd, const lbfgs_parameter_t* param) {
  const lbfgsfloatval_t dec = 0.5, inc = 2.1;
  const std::size_t un = static_cast<std::size_t>(n);
  int count = 0;

  if (!(*stp > 0.)) return LBFGSERR_INVALIDPARAMETERS;
  const lbfgsfloatval_t dginit = dot(g, d, un);
  if (dginit > 0.) return LBFGSERR_INCREASEGRADIENT;

  const lbfgsfloatval_t finit = *f;
  const lbfgsfloatval_t dgtest = param->ftol * dginit;

  for (;;) {
    trial_point(x, xp, *stp, d, un);
    *f = cd->proc_evaluate(cd->instance, x, g, cd->n, *stp);
    ++count;

    lbfgsfloatval_t width;
    if (*f > finit + *stp * dgtest) {
      width = dec;  // not enough decrease: shorter step
    } else {
      if (param->linesearch == LBFGS_LINESEARCH_BACKTRACKING_ARMIJO) return count;
      const lbfgsfloatval_t dg = dot(g, d, un);
      if (dg < param->wolfe * dginit) {
        width = inc;  // still steeply downhill: longer step
      } else {
        if (param->linesearch == LBFGS_LINESEARCH_BACKTRACKING_WOLFE) return count;
        if (dg > -param->wolfe * dginit)
          width = dec;  // overshot into a steep rise: shorter step
        else
          return count;  // strong Wolfe condition holds
      }
    }

    if (!(*stp >= param->min_step)) return LBFGSERR_MINIMUMSTEP;
    if (*stp > param->max_step) return LBFGSERR_MAXIMUMSTEP;
    if (count >= param->max_linesearch) return LBFGSERR_MAXIMUMLINESEARCH;
    *stp *= width;
  }
}

int line_search_backtracking_owlqn(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* f,
                                   lbfgsfloatval_t* g, lbfgsfloatval_t* d, lbfgsfloatval_t* stp,
                                   const lbfgsfloatval_t* xp, const lbfgsfloatval_t* gp,
                                   lbfgsfloatval_t* wp, lbfgs_call_context* cd,
                                   const lbfgs_parameter_t* param) {
  const lbfgsfloatval_t dec = 0.5;
  const std::size_t un = static_cast<std::size_t>(n);
  const int start = param->orthantwise_start;
  const int end = param->orthantwise_end;
  int count = 0;

  // No descent test here: d was already cut to the orthant of the pseudo-gradient.
  if (!(*stp > 0.)) return LBFGSERR_INVALIDPARAMETERS;

  const lbfgsfloatval_t finit = *f;
  // Orthant of the search: the sign of xp, or of the steepest descent where xp is 0.
  for (std::size_t i = 0; i < un; ++i) wp[i] = (xp[i] == 0.) ? -gp[i] : xp[i];

  for (;;) {
    trial_point(x, xp, *stp, d, un);
    for (int i = start; i < end; ++i)
      if (!(x[i] * wp[i] > 0.)) x[i] = 0.;  // left the orthant: project onto its face

    *f = cd->proc_evaluate(cd->instance, x, g, cd->n, *stp) +
         param->orthantwise_c * l1norm(x, start, end, param->weights);
    ++count;

    lbfgsfloatval_t dgtest = 0.;
    for (std::size_t i = 0; i < un; ++i) dgtest += (x[i] - xp[i]) * gp[i];
    if (*f <= finit + param->ftol * dgtest) return count;

    if (!(*stp >= param->min_step)) return LBFGSERR_MINIMUMSTEP;
    if (*stp > param->max_step) return LBFGSERR_MAXIMUMSTEP;
    if (count >= param->max_linesearch) return LBFGSERR_MAXIMUMLINESEARCH;
    *stp *= dec;
  }
}

int line_search_morethuente(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* f, lbfgsfloatval_t* g,
                            lbfgsfloatval_t* d, lbfgsfloatval_t* stp, const lbfgsfloatval_t* xp,
                            const lbfgsfloatval_t* /*gp*/, lbfgsfloatval_t* /*w*/,
                            lbfgs_call_context* cd, const lbfgs_parameter_t* param) {
  const std::size_t un = static_cast<std::size_t>(n);
  int count = 0;
  int uinfo = 0;  // code of the last interval update

  if (!(*stp > 0.)) return LBFGSERR_INVALIDPARAMETERS;
  const lbfgsfloatval_t dginit = dot(g, d, un);
  if (dginit > 0.) return LBFGSERR_INCREASEGRADIENT;

  int brackt = 0;  // the minimiser lies between stx and sty
  bool stage1 = true;
  const lbfgsfloatval_t finit = *f;
  const lbfgsfloatval_t dgtest = param->ftol * dginit;
  lbfgsfloatval_t width = param->max_step - param->min_step;
  lbfgsfloatval_t prev_width = 2.0 * width;

  // stx: best step so far; sty: other end of the interval; both start at 0.
  lbfgsfloatval_t stx = 0., fx = finit, dgx = dginit;
  lbfgsfloatval_t sty = 0., fy = finit, dgy = dginit;

  for (;;) {
    lbfgsfloatval_t stmin, stmax;
    if (brackt) {
      stmin = std::fmin(stx, sty);
      stmax = std::fmax(stx, sty);
    } else {
      stmin = stx;
      stmax = *stp + 4.0 * (*stp - stx);
    }

    if (!(*stp >= param->min_step)) *stp = param->min_step;
    if (*stp > param->max_step) *stp = param->max_step;

    // No further progress is possible (or the last update failed): take the best step.
    if (brackt && (*stp <= stmin || *stp >= stmax || param->max_linesearch <= count + 1 ||
                   uinfo != 0 || stmax - stmin <= param->xtol * stmax))
      *stp = stx;

    trial_point(x, xp, *stp, d, un);
    *f = cd->proc_evaluate(cd->instance, x, g, cd->n, *stp);
    const lbfgsfloatval_t dg = dot(g, d, un);
    const lbfgsfloatval_t ftest1 = finit + *stp * dgtest;
    ++count;

    if (brackt && (*stp <= stmin || *stp >= stmax || uinfo != 0)) return LBFGSERR_ROUNDING_ERROR;
    if (*stp == param->max_step && *f <= ftest1 && dg <= dgtest) return LBFGSERR_MAXIMUMSTEP;
    if (*stp == param->min_step && (*f > ftest1 || dg >= dgtest)) return LBFGSERR_MINIMUMSTEP;
    if (brackt && stmax - stmin <= param->xtol * stmax) return LBFGSERR_WIDTHTOOSMALL;
    if (count >= param->max_linesearch) return LBFGSERR_MAXIMUMLINESEARCH;
    // Sufficient decrease and the strong curvature condition.
    if (*f <= ftest1 && std::fabs(dg) <= param->gtol * (-dginit)) return count;

    // Stage 1 ends once a step with sufficient decrease and a non-negative slope of
    // the modified function psi(a) = f(a) - f(0) - a * ftol * g.d has been seen.
    if (stage1 && *f <= ftest1 && dg >= std::fmin(param->ftol, param->gtol) * dginit)
      stage1 = false;

    if (stage1 && ftest1 < *f && *f <= fx) {
      // Interpolate psi rather than f: values and slopes shifted by the Armijo line.
      lbfgsfloatval_t fm = *f - *stp * dgtest;
      lbfgsfloatval_t fxm = fx - stx * dgtest;
      lbfgsfloatval_t fym = fy - sty * dgtest;
      lbfgsfloatval_t dgm = dg - dgtest;
      lbfgsfloatval_t dgxm = dgx - dgtest;
      lbfgsfloatval_t dgym = dgy - dgtest;
      uinfo = update_trial_interval(&stx, &fxm, &dgxm, &sty, &fym, &dgym, stp, &fm, &dgm, stmin,
                                    stmax, &brackt);
      fx = fxm + stx * dgtest;
      fy = fym + sty * dgtest;
      dgx = dgxm + dgtest;
      dgy = dgym + dgtest;
    } else {
      const lbfgsfloatval_t ft = *f;
      uinfo = update_trial_interval(&stx, &fx, &dgx, &sty, &fy, &dgy, stp, &ft, &dg, stmin,
                                    stmax, &brackt);
    }

    // Force a bisection when the interval does not shrink fast enough.
    if (brackt) {
      if (std::fabs(sty - stx) >= 0.66 * prev_width) *stp = stx + 0.5 * (sty - stx);
      prev_width = width;
      width = std::fabs(sty - stx);
    }
  }
}

namespace {

lbfgsfloatval_t max3(lbfgsfloatval_t a, lbfgsfloatval_t b, lbfgsfloatval_t c) {
  lbfgsfloatval_t m = a;
  if (b > m) m = b;
  if (c > m) m = c;
  return m;
}

// Minimiser of the cubic that interpolates (u, fu, du) and (v, fv, dv).
lbfgsfloatval_t cubic_minimizer(lbfgsfloatval_t u, lbfgsfloatval_t fu, lbfgsfloatval_t du,
                                lbfgsfloatval_t v, lbfgsfloatval_t fv, lbfgsfloatval_t dv) {
  const lbfgsfloatval_t dd = v - u;
  const lbfgsfloatval_t theta = (fu - fv) * 3 / dd + du + dv;
  const lbfgsfloatval_t s = max3(std::fabs(theta), std::fabs(du), std::fabs(dv));
  const lbfgsfloatval_t a = theta / s;
  lbfgsfloatval_t gamma = s * std::sqrt(a * a - (du / s) * (dv / s));
  if (v < u) gamma = -gamma;
  const lbfgsfloatval_t p = gamma - du + theta;
  const lbfgsfloatval_t q = gamma - du + gamma + dv;
  return u + (p / q) * dd;
}

// Cubic minimiser safeguarded for the case where the cubic has no minimiser beyond
// v: then the step extrapolates to the bound on the far side of v from u, tmax when
// v > u and tmin otherwise (More & Thuente; the direction of the step, not the sign
// of theta, decides, or a search still going downhill would turn back towards u).
lbfgsfloatval_t cubic_minimizer2(lbfgsfloatval_t u, lbfgsfloatval_t fu, lbfgsfloatval_t du,
                                 lbfgsfloatval_t v, lbfgsfloatval_t fv, lbfgsfloatval_t dv,
                                 lbfgsfloatval_t tmin, lbfgsfloatval_t tmax) {
  const lbfgsfloatval_t dd = v - u;
  const lbfgsfloatval_t theta = (fu - fv) * 3 / dd + du + dv;
  const lbfgsfloatval_t s = max3(std::fabs(theta), std::fabs(du), std::fabs(dv));
  const lbfgsfloatval_t a = theta / s;
  lbfgsfloatval_t gamma = s * std::sqrt(std::fmax(0., a * a - (du / s) * (dv / s)));
  if (u < v) gamma = -gamma;
  const lbfgsfloatval_t p = gamma - dv + theta;
  const lbfgsfloatval_t q = gamma - dv + gamma + du;
  const lbfgsfloatval_t r = p / q;
  if (r < 0. && gamma != 0.) return v - r * dd;
  return (u < v) ? tmax : tmin;
}

// Minimiser of the quadratic through (u, fu) and (v, fv) with slope du at u.
lbfgsfloatval_t quard_minimizer(lbfgsfloatval_t u, lbfgsfloatval_t fu, lbfgsfloatval_t du,
                                lbfgsfloatval_t v, lbfgsfloatval_t fv) {
  const lbfgsfloatval_t dd = v - u;
  return u + du / ((fu - fv) / dd + du) * dd * 0.5;
}

// Secant step: zero of the line through the slopes (u, du) and (v, dv).
lbfgsfloatval_t secant_minimizer(lbfgsfloatval_t u, lbfgsfloatval_t du, lbfgsfloatval_t v,
                                 lbfgsfloatval_t dv) {
  return v + dv / (dv - du) * (u - v);
}

}  // namespace

int update_trial_interval(lbfgsfloatval_t* x, lbfgsfloatval_t* fx, lbfgsfloatval_t* dx,
                          lbfgsfloatval_t* y, lbfgsfloatval_t* fy, lbfgsfloatval_t* dy,
                          lbfgsfloatval_t* t, const lbfgsfloatval_t* ft,
                          const lbfgsfloatval_t* dt, const lbfgsfloatval_t tmin,
                          const lbfgsfloatval_t tmax, int* brackt) {
  if (*brackt) {
    if (!(std::fmin(*x, *y) < *t && *t < std::fmax(*x, *y))) return LBFGSERR_OUTOFINTERVAL;
    if ((*t - *x) * *dx >= 0.) return LBFGSERR_INCREASEGRADIENT;  // f must decrease from x
    if (!(tmax >= tmin)) return LBFGSERR_INCORRECT_TMINMAX;
  }

  const bool opposite = *dt * (*dx / std::fabs(*dx)) < 0.;
  bool bound;
  lbfgsfloatval_t newt;

  if (*ft > *fx) {
    // Case 1: higher value; the minimiser is bracketed.  Take the cubic step if it
    // is closer to x than the quadratic one, else the average of the two.
    *brackt = 1;
    bound = true;
    const lbfgsfloatval_t mc = cubic_minimizer(*x, *fx, *dx, *t, *ft, *dt);
    const lbfgsfloatval_t mq = quard_minimizer(*x, *fx, *dx, *t, *ft);
    newt = (std::fabs(mc - *x) < std::fabs(mq - *x)) ? mc : mc + 0.5 * (mq - mc);
  } else if (opposite) {
    // Case 2: lower value, slopes of opposite sign; the minimiser is bracketed.
    // Take the step farther from t.
    *brackt = 1;
    bound = false;
    const lbfgsfloatval_t mc = cubic_minimizer(*x, *fx, *dx, *t, *ft, *dt);
    const lbfgsfloatval_t mq = secant_minimizer(*x, *dx, *t, *dt);
    newt = (std::fabs(mc - *t) > std::fabs(mq - *t)) ? mc : mq;
  } else if (std::fabs(*dt) < std::fabs(*dx)) {
    // Case 3: lower value, same slope sign, slope magnitude decreasing.
    bound = true;
    const lbfgsfloatval_t mc = cubic_minimizer2(*x, *fx, *dx, *t, *ft, *dt, tmin, tmax);
    const lbfgsfloatval_t mq = secant_minimizer(*x, *dx, *t, *dt);
    if (*brackt)
      newt = (std::fabs(*t - mc) < std::fabs(*t - mq)) ? mc : mq;
    else
      newt = (std::fabs(*t - mc) > std::fabs(*t - mq)) ? mc : mq;
  } else {
    // Case 4: lower value, same slope sign, slope magnitude not decreasing.
    bound = false;
    if (*brackt)
      newt = cubic_minimizer(*t, *ft, *dt, *y, *fy, *dy);
    else
      newt = (*x < *t) ? tmax : tmin;
  }

  // Update the interval of uncertainty.
  if (*ft > *fx) {
    *y = *t;
    *fy = *ft;
    *dy = *dt;
  } else {
    if (opposite) {
      *y = *x;
      *fy = *fx;
      *dy = *dx;
    }
    *x = *t;
    *fx = *ft;
    *dx = *dt;
  }

  newt = std::fmin(tmax, newt);
  newt = std::fmax(tmin, newt);

  // Keep a safeguarded step away from the far end of the bracket.
  if (*brackt && bound) {
    const lbfgsfloatval_t mq = *x + 0.66 * (*y - *x);
    if (*x < *y) {
      if (mq < newt) newt = mq;
    } else {
      if (newt < mq) newt = mq;
    }
  }

  *t = newt;
  return 0;
}
