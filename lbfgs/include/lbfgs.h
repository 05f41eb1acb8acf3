// Limited-memory BFGS minimiser with More-Thuente and backtracking line searches.
//
// Minimises a smooth objective f(x) of n real variables whose value and gradient
// come from a callback, optionally plus an orthant-wise L1 term
//     c * sum_{start <= i < end} |x_i * w_i|      (w_i = 1 without weights)
// handled by OWL-QN (Andrew & Gao, "Scalable training of L1-regularized log-linear
// models", ICML 2007).  The quasi-Newton direction is the two-loop recursion of
// Nocedal, "Updating quasi-Newton matrices with limited storage", Math. Comp. 35
// (1980); the default line search is More & Thuente, "Line search algorithms with
// guaranteed sufficient decrease", ACM TOMS 20 (1994).
//
// Plain arrays only; no global mutable state, so concurrent calls on distinct
// variables and parameter records are independent.  Every work vector is obtained
// at the start of a call and released before it returns.
#ifndef LBFGS_H
#define LBFGS_H

// The unit's real type: every real member, argument and vector.
typedef double lbfgsfloatval_t;

// Status codes returned by lbfgs() (a progress callback's own non-zero value is
// returned unchanged in addition).  The line searches return the negative codes
// marked "line search" or the number of evaluations they used.
enum {
  LBFGS_SUCCESS = 0,
  LBFGS_CONVERGENCE = 0,           // gnorm / max(1, xnorm) <= epsilon after an iteration
  LBFGS_STOP = 1,                  // relative decrease over `past` iterations below `delta`
  LBFGS_ALREADY_MINIMIZED = 2,     // the start point already meets the convergence test

  LBFGSERR_OUTOFMEMORY = -1022,    // a work vector could not be allocated
  LBFGSERR_INVALID_N = -1020,      // n < 1
  LBFGSERR_INVALID_FIRSTSTEP = -1019,  // first_step not a positive finite number
  LBFGSERR_INVALID_M = -1018,      // m < 1 (no correction pair could be stored)
  LBFGSERR_INVALID_EPSILON = -1017,
  LBFGSERR_INVALID_TESTPERIOD = -1016,  // past < 0
  LBFGSERR_INVALID_DELTA = -1015,
  LBFGSERR_INVALID_LINESEARCH = -1014,
  LBFGSERR_INVALID_MINSTEP = -1013,     // min_step negative or not a number
  LBFGSERR_INVALID_MAXSTEP = -1012,     // max_step below min_step
  LBFGSERR_INVALID_FTOL = -1011,
  LBFGSERR_INVALID_GTOL = -1009,
  LBFGSERR_INVALID_XTOL = -1008,
  LBFGSERR_INVALID_MAXLINESEARCH = -1007,
  LBFGSERR_INVALID_ORTHANTWISE = -1006,        // orthantwise_c negative or not a number
  LBFGSERR_INVALID_ORTHANTWISE_START = -1005,  // orthantwise_start outside [0, n]
  LBFGSERR_INVALID_ORTHANTWISE_END = -1004,    // orthantwise_end greater than n
  LBFGSERR_OUTOFINTERVAL = -1003,    // update_trial_interval only: trial step outside the interval
  LBFGSERR_INCORRECT_TMINMAX = -1002,  // update_trial_interval only: tmax < tmin
  LBFGSERR_ROUNDING_ERROR = -1001,   // line search: rounding errors prevent progress (More-Thuente)
  LBFGSERR_MINIMUMSTEP = -1000,      // line search: the step reached min_step
  LBFGSERR_MAXIMUMSTEP = -999,       // line search: the step reached max_step
  LBFGSERR_MAXIMUMLINESEARCH = -998, // line search: max_linesearch evaluations without success
  LBFGSERR_MAXIMUMITERATION = -997,  // max_iterations reached
  LBFGSERR_WIDTHTOOSMALL = -996,     // line search: interval narrower than xtol (More-Thuente)
  LBFGSERR_INVALIDPARAMETERS = -995, // line search: the trial step is not positive
  LBFGSERR_INCREASEGRADIENT = -994,  // line search: not a descent direction (g.d > 0)
};

// Line-search choices for lbfgs_parameter_t::linesearch.
enum {
  LBFGS_LINESEARCH_MORETHUENTE = 0,
  LBFGS_LINESEARCH_BACKTRACKING_ARMIJO = 1,
  LBFGS_LINESEARCH_BACKTRACKING_WOLFE = 2,
  LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE = 3,
};

// Settings of one lbfgs() call.  Fill with lbfgs_parameter_init(), then change the
// members you need.  lbfgs() copies the record and never writes it.  The checks of
// lbfgs() return the status named after "invalid:" before anything is allocated.
struct lbfgs_parameter_t {
  // Number of correction pairs (s, y) kept; memory grows as 2*m*n values.
  // Default 6.  Valid: m >= 1 (invalid: LBFGSERR_INVALID_M); typical 3..20.
  int m;

  // Convergence tolerance: stop with LBFGS_CONVERGENCE when
  // ||g|| / max(1, ||x||) <= epsilon (the pseudo-gradient in the orthant-wise mode).
  // Default 1e-5.  Valid: >= 0 (invalid: LBFGSERR_INVALID_EPSILON).
  lbfgsfloatval_t epsilon;

  // Distance, in iterations, of the objective-decrease test; 0 switches it off.
  // Default 0.  Valid: >= 0 (invalid: LBFGSERR_INVALID_TESTPERIOD).
  int past;

  // Stop with LBFGS_STOP when the relative decrease (f_{k-past} - f_k) / |f_k| of the
  // objective over `past` iterations falls below delta.  Used only when past > 0.
  // Default 1e-5.  Valid: >= 0 (invalid: LBFGSERR_INVALID_DELTA).
  lbfgsfloatval_t delta;

  // Most iterations (line searches); reaching it returns LBFGSERR_MAXIMUMITERATION.
  // 0 means no limit.  Default 0.  Valid: >= 0 (a negative value is not checked and
  // stops after the first iteration).
  int max_iterations;

  // Line search: 0 More-Thuente (strong Wolfe conditions with gtol); 1 backtracking
  // until the Armijo (sufficient decrease) condition holds; 2 backtracking with the
  // Wolfe condition; 3 backtracking with the strong Wolfe condition.  The
  // orthant-wise mode (orthantwise_c != 0) requires 2 and then uses its own
  // backtracking search.  Default 0.  Valid: 0..3 without the L1 term, 2 with it
  // (invalid: LBFGSERR_INVALID_LINESEARCH).
  int linesearch;

  // Most objective evaluations in one line search.
  // Default 40.  Valid: >= 1 (invalid: LBFGSERR_INVALID_MAXLINESEARCH).
  int max_linesearch;

  // Smallest line-search step.
  // Default 1e-20.  Valid: >= 0 and a number (invalid: LBFGSERR_INVALID_MINSTEP).
  lbfgsfloatval_t min_step;

  // Largest line-search step.
  // Default 1e20.  Valid: >= min_step (invalid: LBFGSERR_INVALID_MAXSTEP).
  lbfgsfloatval_t max_step;

  // Sufficient-decrease (Armijo) constant of every line search:
  // f(xp + a d) <= f(xp) + ftol * a * g.d.
  // Default 1e-4.  Valid: >= 0 (invalid: LBFGSERR_INVALID_FTOL); in practice < 0.5.
  lbfgsfloatval_t ftol;

  // Curvature constant of the backtracking Wolfe and strong Wolfe tests:
  // g(xp + a d).d >= wolfe * g.d (and <= -wolfe * g.d for strong Wolfe).
  // Default 0.9.  Valid: ftol < wolfe < 1; not checked.
  lbfgsfloatval_t wolfe;

  // Curvature constant of the More-Thuente search: |g(xp + a d).d| <= gtol * |g.d|.
  // Default 0.9.  Valid: >= 0 (invalid: LBFGSERR_INVALID_GTOL); in practice ftol < gtol < 1.
  lbfgsfloatval_t gtol;

  // Relative width below which the More-Thuente interval of uncertainty counts as
  // too small (LBFGSERR_WIDTHTOOSMALL); about the machine precision.
  // Default 1e-16.  Valid: >= 0 (invalid: LBFGSERR_INVALID_XTOL).
  lbfgsfloatval_t xtol;

  // Coefficient c of the L1 term; 0 switches the orthant-wise mode off.
  // Default 0.  Valid: >= 0 and a number (invalid: LBFGSERR_INVALID_ORTHANTWISE).
  lbfgsfloatval_t orthantwise_c;

  // First variable of the L1 term.
  // Default 0.  Valid: 0..n (invalid: LBFGSERR_INVALID_ORTHANTWISE_START).
  int orthantwise_start;

  // End (exclusive) of the L1 range; a negative value means n.
  // Default -1.  Valid: < 0 or <= n (invalid: LBFGSERR_INVALID_ORTHANTWISE_END).
  int orthantwise_end;

  // Optional per-variable weights w_i of the L1 term (n values, indexed like x):
  // the term becomes c * sum |x_i * w_i| and variable i uses the coefficient
  // c * w_i.  nullptr means w_i = 1.  Ignored when orthantwise_c is 0.
  // Default nullptr.  Valid: nullptr or n values >= 0 (not checked).  Not owned.
  lbfgsfloatval_t* weights;
  // Distance ||x_1 - x_0|| of the first trial point from the start: the first line search
  // starts at the step first_step / ||d_0||. Later iterations start at the quasi-Newton step,
  // whose length comes from the curvature measured, whatever the variables' unit; the first
  // has only the unit to go by, so a caller whose unit is far from the size of a sensible move
  // gives that size here.
  // Default 1.  Valid: > 0 and finite (invalid: LBFGSERR_INVALID_FIRSTSTEP).
  lbfgsfloatval_t first_step;
};

// Evaluate callback: returns the smooth objective at x (n values) and writes its
// gradient into g (n values).  step is the line-search step that produced x (0 for
// the first evaluation of a call).  instance is lbfgs()'s instance argument.
typedef lbfgsfloatval_t (*lbfgs_evaluate_fn)(void* instance, const lbfgsfloatval_t* x,
                                             lbfgsfloatval_t* g, int n, lbfgsfloatval_t step);

// Progress callback, called once after every accepted line search with the current
// point x, its plain gradient g, the objective fx (with the L1 term in the
// orthant-wise mode), ||x||, ||g|| (||pseudo-gradient|| in the orthant-wise mode),
// the accepted step, n, the iteration number k (1 for the first) and the number of
// evaluations ls of that line search.  Return 0 to continue; any other value ends
// lbfgs() at once with that value as its status.
typedef int (*lbfgs_progress_fn)(void* instance, const lbfgsfloatval_t* x,
                                 const lbfgsfloatval_t* g, lbfgsfloatval_t fx,
                                 lbfgsfloatval_t xnorm, lbfgsfloatval_t gnorm,
                                 lbfgsfloatval_t step, int n, int k, int ls);

// Minimises the objective of `proc_evaluate` starting from x.
//   n              number of variables, >= 1
//   x              n values: the start point on entry, the result on return (after a
//                  failed line search, the last accepted point)
//   ptr_fx         receives the final objective value (with the L1 term); may be null;
//                  left untouched when a parameter check fails
//   proc_evaluate  objective and gradient (required)
//   proc_progress  progress report and stop request (may be null)
//   instance       handed unchanged to both callbacks
//   param          settings; null means the defaults of lbfgs_parameter_init()
// Returns one of the status codes above or the progress callback's non-zero value.
int lbfgs(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* ptr_fx, lbfgs_evaluate_fn proc_evaluate,
          lbfgs_progress_fn proc_progress, void* instance, const lbfgs_parameter_t* param);

// Work vectors kept from one lbfgs() call to the next, for a caller that runs the
// optimiser many times (once per resolution level, say): the vectors grow to the largest
// run seen and are reused, so later calls allocate nothing. The form of lbfgs() below takes
// one; the results are those of the form without it. One workspace serves one call at a
// time. lbfgs_workspace_new() returns null when out of memory.
struct lbfgs_workspace;
lbfgs_workspace* lbfgs_workspace_new();
void lbfgs_workspace_free(lbfgs_workspace* workspace);
int lbfgs(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* ptr_fx, lbfgs_evaluate_fn proc_evaluate,
          lbfgs_progress_fn proc_progress, void* instance, const lbfgs_parameter_t* param,
          lbfgs_workspace* workspace);

// Copies the default settings into *param.
void lbfgs_parameter_init(lbfgs_parameter_t* param);

// n zero-filled values from the system allocator, or null (also for n < 1).
// Release with lbfgs_free().
lbfgsfloatval_t* lbfgs_malloc(int n);
void lbfgs_free(lbfgsfloatval_t* x);

// ---- building blocks, exposed for callers that drive them directly and for tests ----

// Pseudo-gradient of f + sum c_i |x_i| (OWL-QN): outside [start, end) pg_i = g_i;
// inside, the one-sided derivative that points downhill, or 0 at a kink where no
// direction decreases.  c_i = c here, c * weights[i] in the weighted form.
void owlqn_pseudo_gradient(lbfgsfloatval_t* pg, const lbfgsfloatval_t* x,
                           const lbfgsfloatval_t* g, int n, lbfgsfloatval_t c, int start,
                           int end);
void owlqn_pseudo_gradientLp(lbfgsfloatval_t* pg, const lbfgsfloatval_t* x,
                             const lbfgsfloatval_t* g, int n, lbfgsfloatval_t c, int start,
                             int end, const lbfgsfloatval_t* weights);

// What lbfgs() lends to its line searches.
struct lbfgs_call_context {
  int n;
  void* instance;
  lbfgs_evaluate_fn proc_evaluate;
  lbfgs_progress_fn proc_progress;
};

// A line search along d from xp.  On entry *f and g hold the objective and gradient
// at xp, *step the first trial step, gp the gradient at xp (the pseudo-gradient in
// the orthant-wise mode); w is n values of scratch.  On return x, *f and g hold the
// last evaluated point, its objective and gradient, and *step the last trial step.
// Returns the number of evaluations (>= 1) on success, a negative status otherwise.
// param must already have passed lbfgs()'s checks (orthantwise_end >= 0).
typedef int (*line_search_fn)(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* f,
                              lbfgsfloatval_t* g, lbfgsfloatval_t* d, lbfgsfloatval_t* step,
                              const lbfgsfloatval_t* xp, const lbfgsfloatval_t* gp,
                              lbfgsfloatval_t* w, lbfgs_call_context* context,
                              const lbfgs_parameter_t* param);

// Backtracking: halves the step until sufficient decrease holds, then (linesearch 2
// and 3) grows it by 2.1 while the slope is still too steep and (3) halves it while
// the slope is too positive.
int line_search_backtracking(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* f, lbfgsfloatval_t* g,
                             lbfgsfloatval_t* d, lbfgsfloatval_t* step, const lbfgsfloatval_t* xp,
                             const lbfgsfloatval_t* gp, lbfgsfloatval_t* w,
                             lbfgs_call_context* context, const lbfgs_parameter_t* param);

// Orthant-wise backtracking (OWL-QN): trial points are projected onto the orthant
// of xp (of -gp where xp_i = 0); halves the step until sufficient decrease holds.
int line_search_backtracking_owlqn(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* f,
                                   lbfgsfloatval_t* g, lbfgsfloatval_t* d,
                                   lbfgsfloatval_t* step, const lbfgsfloatval_t* xp,
                                   const lbfgsfloatval_t* gp, lbfgsfloatval_t* w,
                                   lbfgs_call_context* context, const lbfgs_parameter_t* param);

// More-Thuente: safeguarded cubic/quadratic interpolation until the strong Wolfe
// conditions with ftol and gtol hold.
int line_search_morethuente(int n, lbfgsfloatval_t* x, lbfgsfloatval_t* f, lbfgsfloatval_t* g,
                            lbfgsfloatval_t* d, lbfgsfloatval_t* step, const lbfgsfloatval_t* xp,
                            const lbfgsfloatval_t* gp, lbfgsfloatval_t* w,
                            lbfgs_call_context* context, const lbfgs_parameter_t* param);

// One step of the More-Thuente interval update: given the best step x (value fx,
// derivative dx), the other end y (fy, dy) and the trial t (ft, dt), updates the
// ends, may set *brackt, and writes the next trial step into *t, kept within
// [tmin, tmax].  Returns 0, or, when *brackt is set on entry and the input is
// inconsistent (t outside the interval, no decrease from x, tmax < tmin),
// LBFGSERR_OUTOFINTERVAL, LBFGSERR_INCREASEGRADIENT or LBFGSERR_INCORRECT_TMINMAX
// without changing anything.  Never writes *ft or *dt.
int update_trial_interval(lbfgsfloatval_t* x, lbfgsfloatval_t* fx, lbfgsfloatval_t* dx,
                          lbfgsfloatval_t* y, lbfgsfloatval_t* fy, lbfgsfloatval_t* dy,
                          lbfgsfloatval_t* t, const lbfgsfloatval_t* ft,
                          const lbfgsfloatval_t* dt,
                          const lbfgsfloatval_t tmin, const lbfgsfloatval_t tmax, int* brackt);

#endif
