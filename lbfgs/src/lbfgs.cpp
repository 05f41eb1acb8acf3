// L-BFGS minimiser with the OWL-QN orthant-wise L1 term: parameter checks, work
// vectors, the two-loop recursion and the stopping tests.  The line searches are in
// lbfgs_linesearch.cpp.
#include "lbfgs.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "lbfgs_vector.h"

namespace {

// The defaults copied by lbfgs_parameter_init() and used for a null parameter pointer.
const lbfgs_parameter_t _defparam = {
    6,        // m
    1e-5,     // epsilon
    0,        // past
    1e-5,     // delta
    0,        // max_iterations
    LBFGS_LINESEARCH_MORETHUENTE,
    40,       // max_linesearch
    1e-20,    // min_step
    1e20,     // max_step
    1e-4,     // ftol
    0.9,      // wolfe
    0.9,      // gtol
    1e-16,    // xtol
    0.0,      // orthantwise_c
    0,        // orthantwise_start
    -1,       // orthantwise_end
    nullptr,  // weights
    1.0,      // first_step
};

// One stored correction of the two-loop recursion.
struct correction_pair {
  lbfgsfloatval_t alpha;  // coefficient of the first loop, reused by the second
  lbfgsfloatval_t* s;     // x_{k+1} - x_k
  lbfgsfloatval_t* y;     // g_{k+1} - g_k
  lbfgsfloatval_t ys;     // y . s
};

// Checks the working copy of the parameters in the documented order and picks the
// line search.  A negative orthantwise_end becomes n.  Returns 0 or the status of
// the first failed check; nothing is allocated before it passes.
int check_parameters(int n, lbfgs_parameter_t& p, line_search_fn* search) {
  if (n < 1) return LBFGSERR_INVALID_N;
  if (p.epsilon < 0.) return LBFGSERR_INVALID_EPSILON;
  if (p.past < 0) return LBFGSERR_INVALID_TESTPERIOD;
  if (p.delta < 0.) return LBFGSERR_INVALID_DELTA;
  if (!(p.min_step >= 0.)) return LBFGSERR_INVALID_MINSTEP;  // also rejects NaN
  if (p.max_step < p.min_step) return LBFGSERR_INVALID_MAXSTEP;
  if (p.ftol < 0.) return LBFGSERR_INVALID_FTOL;
  if (p.gtol < 0.) return LBFGSERR_INVALID_GTOL;
  if (p.xtol < 0.) return LBFGSERR_INVALID_XTOL;
  if (p.max_linesearch < 1) return LBFGSERR_INVALID_MAXLINESEARCH;
  if (!(p.first_step > 0.) || !std::isfinite(p.first_step)) return LBFGSERR_INVALID_FIRSTSTEP;
  if (!(p.orthantwise_c >= 0.)) return LBFGSERR_INVALID_ORTHANTWISE;  // also rejects NaN
  if (p.orthantwise_start < 0 || p.orthantwise_start > n)
    return LBFGSERR_INVALID_ORTHANTWISE_START;
  if (p.orthantwise_end < 0)
    p.orthantwise_end = n;
  else if (p.orthantwise_end > n)
    return LBFGSERR_INVALID_ORTHANTWISE_END;

  if (p.orthantwise_c != 0.) {
    // OWL-QN needs its own projected backtracking search.
    if (p.linesearch != LBFGS_LINESEARCH_BACKTRACKING_WOLFE) return LBFGSERR_INVALID_LINESEARCH;
    *search = line_search_backtracking_owlqn;
  } else {
    switch (p.linesearch) {
      case LBFGS_LINESEARCH_MORETHUENTE:
        *search = line_search_morethuente;
        break;
      case LBFGS_LINESEARCH_BACKTRACKING_ARMIJO:
      case LBFGS_LINESEARCH_BACKTRACKING_WOLFE:
      case LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE:
        *search = line_search_backtracking;
        break;
      default:
        return LBFGSERR_INVALID_LINESEARCH;
    }
  }
  // The ring of corrections needs at least one slot (m = 0 would divide by zero).
  if (p.m < 1) return LBFGSERR_INVALID_M;
  return 0;
}

lbfgsfloatval_t* zeroed(std::size_t count) {
  return static_cast<lbfgsfloatval_t*>(std::calloc(count, sizeof(lbfgsfloatval_t)));
}

// Every work vector of a call. reserve() obtains them for n variables and m pairs, keeping
// those already large enough (a kept workspace serves the next call); the destructor
// releases whatever was obtained. Every vector is written before it is read, so kept
// contents never reach a result.
struct Workspace {
  lbfgsfloatval_t* xp = nullptr;  // point at the start of the iteration
  lbfgsfloatval_t* g = nullptr;   // gradient, filled by the evaluate callback
  lbfgsfloatval_t* gp = nullptr;  // gradient at xp
  lbfgsfloatval_t* d = nullptr;   // search direction
  lbfgsfloatval_t* w = nullptr;   // line-search scratch
  lbfgsfloatval_t* pg = nullptr;  // pseudo-gradient (orthant-wise mode only)
  correction_pair* lm = nullptr;  // ring of m corrections
  int m = 0;
  lbfgsfloatval_t* pf = nullptr;  // last `past` objective values (decrease test)
  std::size_t capacity = 0;       // variables the vectors hold
  int pastCapacity = 0;           // values pf holds

  // The vectors in the order xp, g, gp, d, w, pg, pairs; false on failure.
  bool reserve(std::size_t n, int m_, bool owlqn) {
    if (n > capacity || m_ > m) release();
    if (!xp) {
      xp = zeroed(n);
      g = zeroed(n);
      gp = zeroed(n);
      d = zeroed(n);
      w = zeroed(n);
      if (!xp || !g || !gp || !d || !w) return false;
      capacity = n;
      lm = static_cast<correction_pair*>(std::calloc(static_cast<std::size_t>(m_), sizeof(correction_pair)));
      if (!lm) return false;
      m = m_;
      for (int i = 0; i < m; ++i) {
        lm[i].s = zeroed(n);
        lm[i].y = zeroed(n);
        if (!lm[i].s || !lm[i].y) return false;
      }
    }
    if (owlqn && !pg && !(pg = zeroed(capacity))) return false;
    return true;
  }

  // The objective history of `past` values, or null when there is no room for it.
  lbfgsfloatval_t* history(int past) {
    if (past > pastCapacity) {
      std::free(pf);
      pf = zeroed(static_cast<std::size_t>(past));
      pastCapacity = pf ? past : 0;
    }
    return pf;
  }

  void release() {
    std::free(pf);
    if (lm) {
      for (int i = 0; i < m; ++i) {
        std::free(lm[i].s);
        std::free(lm[i].y);
      }
      std::free(lm);
    }
    std::free(pg);
    std::free(w);
    std::free(d);
    std::free(gp);
    std::free(g);
    std::free(xp);
    xp = g = gp = d = w = pg = pf = nullptr;
    lm = nullptr;
    m = 0;
    capacity = 0;
    pastCapacity = 0;
  }

  ~Workspace() { release(); }
};

// c * sum_{start <= i < end} |x_i| (times |weights[i]| inside the sum when given).
lbfgsfloatval_t owlqn_x1norm(const lbfgsfloatval_t* x, int start, int end, lbfgsfloatval_t c,
                             const lbfgsfloatval_t* weights) {
  return c * lbfgs_detail::l1norm(x, start, end, weights);
}

void pseudo_gradient(lbfgsfloatval_t* pg, const lbfgsfloatval_t* x, const lbfgsfloatval_t* g,
                     int n, const lbfgs_parameter_t& p) {
  if (p.weights)
    owlqn_pseudo_gradientLp(pg, x, g, n, p.orthantwise_c, p.orthantwise_start, p.orthantwise_end,
                            p.weights);
  else
    owlqn_pseudo_gradient(pg, x, g, n, p.orthantwise_c, p.orthantwise_start, p.orthantwise_end);
}

// Pseudo-gradient component of f + ci |x_i| at x_i with smooth derivative gi.
inline lbfgsfloatval_t owlqn_component(lbfgsfloatval_t xi, lbfgsfloatval_t gi, lbfgsfloatval_t ci) {
  if (xi < 0.) return gi - ci;
  if (xi > 0.) return gi + ci;
  if (gi < -ci) return gi + ci;  // moving right decreases f
  if (gi > ci) return gi - ci;   // moving left decreases f
  return 0.;                     // x_i = 0 is optimal along this coordinate
}

}  // namespace

void lbfgs_parameter_init(lbfgs_parameter_t* param) { *param = _defparam; }

lbfgsfloatval_t* lbfgs_malloc(int n) {
  if (n < 1) return nullptr;
  return zeroed(static_cast<std::size_t>(n));
}

void lbfgs_free(lbfgsfloatval_t* x) { std::free(x); }

void owlqn_pseudo_gradient(lbfgsfloatval_t* pg, const lbfgsfloatval_t* x,
                           const lbfgsfloatval_t* g, int n, lbfgsfloatval_t c, int start,
                           int end) {
  for (int i = 0; i < start; ++i) pg[i] = g[i];
  for (int i = start; i < end; ++i) pg[i] = owlqn_component(x[i], g[i], c);
  for (int i = end; i < n; ++i) pg[i] = g[i];
}

void owlqn_pseudo_gradientLp(lbfgsfloatval_t* pg, const lbfgsfloatval_t* x,
                             const lbfgsfloatval_t* g, int n, lbfgsfloatval_t c, int start,
                             int end, const lbfgsfloatval_t* weights) {
  for (int i = 0; i < start; ++i) pg[i] = g[i];
  for (int i = start; i < end; ++i) pg[i] = owlqn_component(x[i], g[i], c * weights[i]);
  for (int i = end; i < n; ++i) pg[i] = g[i];
}

struct lbfgs_workspace {
  Workspace kept;
};

lbfgs_workspace* lbfgs_workspace_new() { return new (std::nothrow) lbfgs_workspace(); }

void lbfgs_workspace_free(lbfgs_workspace* workspace) { delete workspace; }

int lbfgs(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* ptr_fx, lbfgs_evaluate_fn proc_evaluate,
          lbfgs_progress_fn proc_progress, void* instance, const lbfgs_parameter_t* _param) {
  return lbfgs(n, x, ptr_fx, proc_evaluate, proc_progress, instance, _param, nullptr);
}

int lbfgs(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* ptr_fx, lbfgs_evaluate_fn proc_evaluate,
          lbfgs_progress_fn proc_progress, void* instance, const lbfgs_parameter_t* _param,
          lbfgs_workspace* workspace) {
  using namespace lbfgs_detail;

  lbfgs_parameter_t param = _param ? *_param : _defparam;
  lbfgs_call_context cd = {n, instance, proc_evaluate, proc_progress};
  line_search_fn linesearch = nullptr;
  const int check = check_parameters(n, param, &linesearch);
  if (check != 0) return check;

  const int m = param.m;
  const bool owlqn = param.orthantwise_c != 0.;
  const int l1_start = param.orthantwise_start;
  const int l1_end = param.orthantwise_end;
  const std::size_t un = static_cast<std::size_t>(n);

  Workspace ownWs;
  Workspace& ws = workspace ? workspace->kept : ownWs;
  if (!ws.reserve(un, m, owlqn)) {
    ws.release();
    if (ptr_fx) *ptr_fx = 0.;
    return LBFGSERR_OUTOFMEMORY;
  }
  // Without room for the objective history the run goes on without the decrease test.
  lbfgsfloatval_t* const pf = param.past > 0 ? ws.history(param.past) : nullptr;

  lbfgsfloatval_t* const xp = ws.xp;
  lbfgsfloatval_t* const g = ws.g;
  lbfgsfloatval_t* const gp = ws.gp;
  lbfgsfloatval_t* const d = ws.d;
  lbfgsfloatval_t* const w = ws.w;
  lbfgsfloatval_t* const pg = ws.pg;
  correction_pair* const lm = ws.lm;
  // The direction is built from the pseudo-gradient in the orthant-wise mode.
  const lbfgsfloatval_t* const gdir = owlqn ? pg : g;

  int ret = 0;
  lbfgsfloatval_t fx = proc_evaluate(instance, x, g, n, 0.);
  if (owlqn) {
    fx += owlqn_x1norm(x, l1_start, l1_end, param.orthantwise_c, param.weights);
    pseudo_gradient(pg, x, g, n, param);
  }
  if (pf) pf[0] = fx;

  negate(d, gdir, un);
  lbfgsfloatval_t xnorm = norm2(x, un);
  lbfgsfloatval_t gnorm = norm2(gdir, un);
  if (!(gnorm / std::fmax(1., xnorm) > param.epsilon)) {
    ret = LBFGS_ALREADY_MINIMIZED;
  } else {
    lbfgsfloatval_t step = param.first_step / norm2(d, un);
    int k = 1;
    int end = 0;  // ring slot of the next correction
    for (;;) {
      copy(xp, x, un);
      copy(gp, g, un);
      const lbfgsfloatval_t fxp = fx;

      const int ls = linesearch(n, x, &fx, g, d, &step, xp, owlqn ? pg : gp, w, &cd, &param);
      if (owlqn) pseudo_gradient(pg, x, g, n, param);
      if (ls < 0) {
        // Hand back the last accepted point with its own value and gradient.
        copy(x, xp, un);
        copy(g, gp, un);
        fx = fxp;
        ret = ls;
        break;
      }

      xnorm = norm2(x, un);
      gnorm = norm2(gdir, un);
      if (proc_progress) {
        const int r = proc_progress(instance, x, g, fx, xnorm, gnorm, step, n, k, ls);
        if (r != 0) {
          ret = r;
          break;
        }
      }

      if (!(gnorm / std::fmax(1., xnorm) > param.epsilon)) {
        ret = LBFGS_CONVERGENCE;
        break;
      }

      if (pf) {
        // Relative decrease over `past` iterations.  Dividing by |fx| keeps the
        // sign of the rate that of the decrease for negative objectives too.
        const int slot = k % param.past;
        if (k >= param.past) {
          const lbfgsfloatval_t rate = (pf[slot] - fx) / std::fabs(fx);
          if (!(rate >= param.delta)) {
            ret = LBFGS_STOP;
            break;
          }
        }
        pf[slot] = fx;
      }

      if (param.max_iterations != 0 && k >= param.max_iterations) {
        ret = LBFGSERR_MAXIMUMITERATION;
        break;
      }

      // New correction pair; the newest y.s / y.y scales the initial inverse Hessian.
      correction_pair& cp = lm[end];
      diff(cp.s, x, xp, un);
      diff(cp.y, g, gp, un);
      const lbfgsfloatval_t ys = dot(cp.y, cp.s, un);
      const lbfgsfloatval_t yy = dot(cp.y, cp.y, un);
      cp.ys = ys;
      const int bound = m <= k ? m : k;
      ++k;
      end = (end + 1) % m;

      // Two-loop recursion: d = -H g with H the L-BFGS inverse-Hessian estimate.
      negate(d, gdir, un);
      int j = end;
      for (int i = 0; i < bound; ++i) {
        j = (j + m - 1) % m;  // newest first
        correction_pair& c = lm[j];
        c.alpha = dot(c.s, d, un) / c.ys;
        axpy(d, -c.alpha, c.y, un);
      }
      scale(d, ys / yy, un);
      for (int i = 0; i < bound; ++i) {  // oldest first
        correction_pair& c = lm[j];
        const lbfgsfloatval_t beta = dot(c.y, d, un) / c.ys;
        axpy(d, c.alpha - beta, c.s, un);
        j = (j + 1) % m;
      }

      // OWL-QN: keep only the components that agree with the steepest descent of
      // the pseudo-gradient, so the step stays in the chosen orthant.
      if (owlqn) {
        for (int i = l1_start; i < l1_end; ++i)
          if (d[i] * pg[i] >= 0.) d[i] = 0.;
      }

      step = 1.;
    }
  }

  if (ptr_fx) *ptr_fx = fx;
  return ret;
}
