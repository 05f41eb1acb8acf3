// L-BFGS minimiser, its line searches and the More-Thuente interval update.
#include "lbfgs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using Vec = std::vector<double>;
// Quiet NaN for the settings that must be refused: any ordered comparison with NaN is false, so a
// check written as "value < 0" alone would let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One record per progress callback. x and g are copied out of the solver's arrays at the time of
// the call, so each record keeps the values of its own iteration after the run goes on.
struct ProgressCall {
  Vec x, g;
  double fx, xnorm, gnorm, step;
  // k is the iteration number, 1 on the first call and one more on each later call. ls is the
  // evaluation count of that iteration's line search: 1 in the one-variable run, where the search
  // needs one trial.
  int n, k, ls;
};

// An objective with a log of every callback: f(x, g, n) returns the value and fills g.
struct Problem {
  using Objective = std::function<double(const double*, double*, int)>;
  // Needed where f is assigned after construction, because the lambda captures the Problem itself
  // and reads its log.
  Problem() = default;
  explicit Problem(Objective fn) : f(std::move(fn)) {}

  Objective f;
  // A nonzero answer ends the run, and lbfgs returns that answer as its status.
  std::function<int(int)> stop;  // progress answer for the i-th call (1-based); null: 0
  // The step argument of each evaluate call, in call order. The evaluation at the starting point
  // comes first, with step 0. Tests use this vector's size as the evaluation count and its
  // emptiness as "nothing was evaluated".
  std::vector<double> eval_steps;
  // The points passed to the objective, aligned entry by entry with eval_steps.
  std::vector<Vec> eval_points;
  std::vector<double> eval_values;
  std::vector<ProgressCall> progress;

  // C-style callback handed to lbfgs. inst is the Problem passed as the instance pointer. The step
  // and point are logged before f runs, so inside f, eval_steps.size() already counts the current
  // call.
  static double evaluate(void* inst, const double* x, double* g, int n, double step) {
    auto* p = static_cast<Problem*>(inst);
    p->eval_steps.push_back(step);
    p->eval_points.emplace_back(x, x + n);
    p->eval_values.push_back(p->f(x, g, n));
    return p->eval_values.back();
  }
  // The progress count is updated before stop is asked, so stop sees the 1-based index of this
  // call.
  static int report(void* inst, const double* x, const double* g, double fx, double xnorm,
                    double gnorm, double step, int n, int k, int ls) {
    auto* p = static_cast<Problem*>(inst);
    p->progress.push_back({Vec(x, x + n), Vec(g, g + n), fx, xnorm, gnorm, step, n, k, ls});
    return p->stop ? p->stop(static_cast<int>(p->progress.size())) : 0;
  }
  // Calls lbfgs without a workspace argument. A null param selects the library defaults, which is
  // shown to match lbfgs_parameter_init.
  int run(Vec& x, double* fx, const lbfgs_parameter_t* param) {
    return lbfgs(static_cast<int>(x.size()), x.data(), fx, evaluate, report, this, param);
  }
};

// f = sum x_i^2 with gradient 2x. At x = 1 the gradient is 2, so a first step of 1/|g| = 0.5 lands
// exactly on the minimum 0.
double sum_of_squares(const double* x, double* g, int n) {
  double f = 0;
  for (int i = 0; i < n; ++i) {
    f += x[i] * x[i];
    g[i] = 2 * x[i];
  }
  return f;
}

// Rosenbrock's function in independent pairs: minimum 0 at x = (1, ..., 1).
double rosenbrock(const double* x, double* g, int n) {
  // Each pair (x_i, x_{i+1}) is an independent 2-D Rosenbrock term t1^2 + t2^2.
  double f = 0;
  for (int i = 0; i + 1 < n; i += 2) {
    const double t1 = 1 - x[i];
    const double t2 = 10 * (x[i + 1] - x[i] * x[i]);
    // g[i+1] = d(t2^2)/dx_{i+1} = 2·t2·10. It is written first because g[i] reuses it:
    // d(t2^2)/dx_i = 2·t2·(−20 x_i) = −2·x_i·g[i+1].
    g[i + 1] = 20 * t2;
    g[i] = -2 * (x[i] * g[i + 1] + t1);
    f += t1 * t1 + t2 * t2;
  }
  return f;
}

// Chained Rosenbrock: sum_i 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2, minimum 0 at
// x = (1, ..., 1); every term couples neighbours, so it takes hundreds of iterations.
double chained_rosenbrock(const double* x, double* g, int n) {
  double f = 0;
  // Cleared first because each term adds into two neighbouring entries.
  for (int i = 0; i < n; ++i) g[i] = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
    f += 100 * a * a + b * b;
    g[i] += -400 * x[i] * a - 2 * b;
    g[i + 1] += 200 * a;
  }
  return f;
}

// Repeats the classic start (−1.2, 1) for every pair. It writes x[i+1], so n must be even; every
// caller passes an even n.
Vec rosenbrock_start(int n) {
  Vec x(n);
  for (int i = 0; i < n; i += 2) {
    x[i] = -1.2;
    x[i + 1] = 1.0;
  }
  return x;
}

// Parameters as lbfgs_parameter_init fills them, for tests to change one field at a time.
lbfgs_parameter_t defaults() {
  lbfgs_parameter_t p;
  lbfgs_parameter_init(&p);
  return p;
}

}  // namespace

// ---------------------------------------------------------------- parameters

TEST(LbfgsParameters, InitCopiesDefaultsAndNullRecordUsesThem) {
  // Exact comparisons: init copies fixed constants, so no rounding is involved.
  const lbfgs_parameter_t p = defaults();
  EXPECT_EQ(p.m, 6);
  EXPECT_EQ(p.epsilon, 1e-5);
  EXPECT_EQ(p.past, 0);
  EXPECT_EQ(p.delta, 1e-5);
  EXPECT_EQ(p.max_iterations, 0);
  // 0 selects More-Thuente: the case "L1 term with More-Thuente" sets only orthantwise_c and is
  // refused as a line-search error.
  EXPECT_EQ(p.linesearch, 0);
  EXPECT_EQ(p.max_linesearch, 40);
  EXPECT_EQ(p.min_step, 1e-20);
  EXPECT_EQ(p.max_step, 1e20);
  EXPECT_EQ(p.ftol, 1e-4);
  EXPECT_EQ(p.wolfe, 0.9);
  EXPECT_EQ(p.gtol, 0.9);
  EXPECT_EQ(p.xtol, 1e-16);
  EXPECT_EQ(p.orthantwise_c, 0.0);
  EXPECT_EQ(p.orthantwise_start, 0);
  // −1 stands for "through the last variable"; the orthant-wise test maps a negative end to n.
  EXPECT_EQ(p.orthantwise_end, -1);
  EXPECT_EQ(p.weights, nullptr);
  EXPECT_EQ(p.first_step, 1.0);

  // Two independent runs from the same start. fa and fb begin unequal, so equal results show that
  // both outputs were written.
  Problem a{rosenbrock}, b{rosenbrock};
  Vec xa = rosenbrock_start(10), xb = xa;
  double fa = -1, fb = -2;
  const int sa = a.run(xa, &fa, nullptr);
  const int sb = b.run(xb, &fb, &p);
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(xa, xb);
  EXPECT_EQ(fa, fb);
  // Equal step logs show that the whole path, not only its end point, is the same.
  EXPECT_EQ(a.eval_steps, b.eval_steps);
}

// Every invalid setting must return its error before the objective is called, leaving x and fx
// untouched.
TEST(LbfgsParameters, InvalidSettingsAreRejectedBeforeAnyEvaluation) {
  struct Case {
    const char* name;
    int n;
    std::function<void(lbfgs_parameter_t&)> set;
    int status;
  };
  // The entries marked "checked first" or "before" fix the order of the checks: when two settings
  // are bad, the first check in that order decides the status.
  const std::vector<Case> cases = {
      {"n = 0", 0, [](lbfgs_parameter_t&) {}, LBFGSERR_INVALID_N},
      {"n < 0", -3, [](lbfgs_parameter_t&) {}, LBFGSERR_INVALID_N},
      {"n checked first", 0, [](lbfgs_parameter_t& p) { p.epsilon = -1; }, LBFGSERR_INVALID_N},
      {"epsilon", 4, [](lbfgs_parameter_t& p) { p.epsilon = -1e-9; }, LBFGSERR_INVALID_EPSILON},
      {"epsilon before past", 4, [](lbfgs_parameter_t& p) { p.epsilon = -1; p.past = -1; },
       LBFGSERR_INVALID_EPSILON},
      {"past", 4, [](lbfgs_parameter_t& p) { p.past = -1; }, LBFGSERR_INVALID_TESTPERIOD},
      {"delta", 4, [](lbfgs_parameter_t& p) { p.delta = -1; }, LBFGSERR_INVALID_DELTA},
      {"min_step < 0", 4, [](lbfgs_parameter_t& p) { p.min_step = -1; }, LBFGSERR_INVALID_MINSTEP},
      {"min_step NaN", 4, [](lbfgs_parameter_t& p) { p.min_step = kNaN; }, LBFGSERR_INVALID_MINSTEP},
      {"max_step < min_step", 4, [](lbfgs_parameter_t& p) { p.max_step = 1e-30; },
       LBFGSERR_INVALID_MAXSTEP},
      {"ftol", 4, [](lbfgs_parameter_t& p) { p.ftol = -1; }, LBFGSERR_INVALID_FTOL},
      {"gtol", 4, [](lbfgs_parameter_t& p) { p.gtol = -1; }, LBFGSERR_INVALID_GTOL},
      {"xtol", 4, [](lbfgs_parameter_t& p) { p.xtol = -1; }, LBFGSERR_INVALID_XTOL},
      {"max_linesearch", 4, [](lbfgs_parameter_t& p) { p.max_linesearch = 0; },
       LBFGSERR_INVALID_MAXLINESEARCH},
      {"orthantwise_c < 0", 4, [](lbfgs_parameter_t& p) { p.orthantwise_c = -1; },
       LBFGSERR_INVALID_ORTHANTWISE},
      {"orthantwise_c NaN", 4, [](lbfgs_parameter_t& p) { p.orthantwise_c = kNaN; },
       LBFGSERR_INVALID_ORTHANTWISE},
      {"orthantwise_start < 0", 4, [](lbfgs_parameter_t& p) { p.orthantwise_start = -1; },
       LBFGSERR_INVALID_ORTHANTWISE_START},
      {"orthantwise_start > n", 4, [](lbfgs_parameter_t& p) { p.orthantwise_start = 5; },
       LBFGSERR_INVALID_ORTHANTWISE_START},
      {"orthantwise_end > n", 4, [](lbfgs_parameter_t& p) { p.orthantwise_end = 5; },
       LBFGSERR_INVALID_ORTHANTWISE_END},
      {"linesearch 4", 4, [](lbfgs_parameter_t& p) { p.linesearch = 4; },
       LBFGSERR_INVALID_LINESEARCH},
      {"linesearch -1", 4, [](lbfgs_parameter_t& p) { p.linesearch = -1; },
       LBFGSERR_INVALID_LINESEARCH},
      {"L1 term with More-Thuente", 4, [](lbfgs_parameter_t& p) { p.orthantwise_c = 1; },
       LBFGSERR_INVALID_LINESEARCH},
      {"L1 term with Armijo", 4,
       [](lbfgs_parameter_t& p) { p.orthantwise_c = 1; p.linesearch = 1; },
       LBFGSERR_INVALID_LINESEARCH},
      {"L1 term with strong Wolfe", 4,
       [](lbfgs_parameter_t& p) { p.orthantwise_c = 1; p.linesearch = 3; },
       LBFGSERR_INVALID_LINESEARCH},
      {"first_step 0", 4, [](lbfgs_parameter_t& p) { p.first_step = 0; },
       LBFGSERR_INVALID_FIRSTSTEP},
      {"first_step < 0", 4, [](lbfgs_parameter_t& p) { p.first_step = -1; },
       LBFGSERR_INVALID_FIRSTSTEP},
      {"first_step NaN", 4, [](lbfgs_parameter_t& p) { p.first_step = kNaN; },
       LBFGSERR_INVALID_FIRSTSTEP},
      {"first_step infinite", 4,
       [](lbfgs_parameter_t& p) { p.first_step = std::numeric_limits<double>::infinity(); },
       LBFGSERR_INVALID_FIRSTSTEP},
      {"m = 0", 4, [](lbfgs_parameter_t& p) { p.m = 0; }, LBFGSERR_INVALID_M},
      {"documented checks before m", 4, [](lbfgs_parameter_t& p) { p.m = 0; p.linesearch = 9; },
       LBFGSERR_INVALID_LINESEARCH},
  };
  for (const Case& c : cases) {
    lbfgs_parameter_t p = defaults();
    c.set(p);
    // A fresh Problem for each case, so a single evaluation by any earlier case cannot hide one
    // here.
    Problem prob{sum_of_squares};
    Vec x = {1, 2, 3, 4};
    double fx = 42;
    // lbfgs is called directly rather than through run(), because c.n may differ from x.size(),
    // including 0 or a negative value.
    EXPECT_EQ(lbfgs(c.n, x.data(), &fx, Problem::evaluate, Problem::report, &prob, &p), c.status)
        << c.name;
    EXPECT_TRUE(prob.eval_steps.empty()) << c.name;
    EXPECT_EQ(x, (Vec{1, 2, 3, 4})) << c.name;
    EXPECT_EQ(fx, 42) << c.name;
  }
}

// ---------------------------------------------------------------- minimiser

TEST(Lbfgs, OneVariableSquareConvergesInOneStep) {
  // From x = 1 the gradient is 2. The trial step 1/2 moves x by 0.5·2 to exactly 0, where the
  // gradient vanishes, so one iteration ends the run with convergence.
  Problem prob{sum_of_squares};
  Vec x = {1.0};
  double fx = -1;
  EXPECT_EQ(prob.run(x, &fx, nullptr), LBFGS_CONVERGENCE);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(fx, 0.0);
  // Step 0 is the evaluation at the start; step 0.5 is the single trial of the first line search.
  EXPECT_EQ(prob.eval_steps, (Vec{0.0, 0.5}));
  ASSERT_EQ(prob.progress.size(), 1u);
  const ProgressCall& c = prob.progress[0];
  EXPECT_EQ(c.x, Vec{0.0});
  EXPECT_EQ(c.fx, 0.0);
  EXPECT_EQ(c.xnorm, 0.0);
  EXPECT_EQ(c.gnorm, 0.0);
  EXPECT_EQ(c.step, 0.5);
  EXPECT_EQ(c.n, 1);
  EXPECT_EQ(c.k, 1);
  EXPECT_EQ(c.ls, 1);
}

// The first trial point lies first_step away from the start, along the steepest descent,
// whatever the gradient's size; the run still ends at the minimum.
TEST(Lbfgs, FirstTrialPointLiesFirstStepAway) {
  // Three first steps, far below, near and far above the distance 500 to the minimum, to cover
  // shrinking and growing cases.
  for (const double first : {1.0, 1e-3, 50.0}) {
    lbfgs_parameter_t p = defaults();
    p.first_step = first;
    Problem prob{sum_of_squares};
    // g = 2x = (600, −800).
    Vec x = {300.0, -400.0};  // a gradient of norm 1000
    double fx = -1;
    EXPECT_GE(prob.run(x, &fx, &p), 0) << first;
    ASSERT_GE(prob.eval_points.size(), 2u);
    const Vec& t = prob.eval_points[1];
    // The tolerance is scaled by |x0| = hypot(300, 400) = 500 to allow for rounding at that size.
    EXPECT_NEAR(std::hypot(t[0] - 300.0, t[1] + 400.0), first, 1e-12 * 500) << first;
    // For this objective, −g is parallel to −x, so a point x0 − s·g has t = x0·(1 − 2s). Both
    // coordinate ratios then equal 1 − 2s.
    EXPECT_NEAR(t[0] / 300.0, t[1] / -400.0, 1e-12) << first;  // along -g
    EXPECT_NEAR(fx, 0.0, 1e-10) << first;
  }
}

// The gradient is zero at the start, so only the initial evaluation happens, fx gets its value 7
// and no progress call is made.
TEST(Lbfgs, ZeroGradientAtStartReturnsAlreadyMinimized) {
  Problem prob{[](const double* x, double* g, int n) { return 7.0 + sum_of_squares(x, g, n); }};
  Vec x = {0.0, 0.0, 0.0};
  double fx = -1;
  EXPECT_EQ(prob.run(x, &fx, nullptr), LBFGS_ALREADY_MINIMIZED);
  EXPECT_EQ(prob.eval_steps.size(), 1u);
  EXPECT_EQ(fx, 7.0);
  EXPECT_TRUE(prob.progress.empty());
}

TEST(Lbfgs, RosenbrockConvergesWithEveryLineSearch) {
  // Line searches 0 to 3 on the coupled, 100-variable problem, with epsilon tightened to 1e-8.
  for (int ls = 0; ls <= 3; ++ls) {
    lbfgs_parameter_t p = defaults();
    p.linesearch = ls;
    p.epsilon = 1e-8;
    Problem prob{chained_rosenbrock};
    Vec x = rosenbrock_start(100);
    double fx = -1;
    EXPECT_EQ(prob.run(x, &fx, &p), LBFGS_CONVERGENCE) << "linesearch " << ls;
    for (int i = 0; i < 100; ++i) ASSERT_NEAR(x[i], 1.0, 1e-6) << "linesearch " << ls << " i=" << i;
    EXPECT_LT(fx, 1e-12) << "linesearch " << ls;
    ASSERT_FALSE(prob.progress.empty());
    EXPECT_EQ(fx, prob.progress.back().fx) << "linesearch " << ls;
    // Progress calls are numbered 1, 2, 3, ... without gaps.
    for (size_t i = 0; i < prob.progress.size(); ++i)
      ASSERT_EQ(prob.progress[i].k, static_cast<int>(i) + 1);
  }
}

// A workspace kept over calls of other sizes and settings (as the estimator keeps one over
// its levels) gives every call the points, values and status of a call without one.
TEST(Lbfgs, KeptWorkspaceGivesTheResultsOfFreshCalls) {
  // A single workspace reused by every call below and freed only after the last one.
  lbfgs_workspace* ws = lbfgs_workspace_new();
  ASSERT_NE(ws, nullptr);
  // The sizes go up and down (10, 100, 4, 60, 100) and m, the line search, past and the L1 weight
  // all vary. A workspace holding state sized or set by an earlier call would show here.
  const struct {
    int n, m, ls, past;
    double c;  // orthant-wise weight
  } calls[] = {{10, 6, 0, 0, 0.0}, {100, 10, 3, 1, 0.0}, {4, 12, 2, 3, 0.0},
               {60, 10, 3, 1, 0.5}, {100, 4, 1, 0, 0.0}};
  for (const auto& c : calls) {
    lbfgs_parameter_t p = defaults();
    p.m = c.m;
    p.linesearch = c.ls;
    p.past = c.past;
    p.orthantwise_c = c.c;
    // The L1 term is accepted only with the backtracking Wolfe search, as the parameter test
    // shows.
    if (c.c != 0) p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
    // The 40-iteration cap ends most of these runs mid-way, so the comparison covers partial
    // states as well as converged ones.
    p.max_iterations = 40;
    Problem fresh{chained_rosenbrock}, kept{chained_rosenbrock};
    Vec a = rosenbrock_start(c.n), b = a;
    double fa = 0, fb = 0;
    const int sa = fresh.run(a, &fa, &p);
    // The eighth argument passes the kept workspace; fresh.run omits it.
    const int sb = lbfgs(c.n, b.data(), &fb, Problem::evaluate, Problem::report, &kept, &p, ws);
    const std::string what = "n=" + std::to_string(c.n) + " m=" + std::to_string(c.m);
    EXPECT_EQ(sa, sb) << what;
    EXPECT_EQ(fa, fb) << what;
    EXPECT_EQ(a, b) << what;
    // Equal value logs mean every evaluation matched, not only the final one.
    EXPECT_EQ(fresh.eval_values, kept.eval_values) << what;
  }
  lbfgs_workspace_free(ws);
}

TEST(Lbfgs, IterationLimitEndsAfterExactlyThatManyIterations) {
  // exp(-x) has no minimiser: every iteration moves x on by about 1.
  Problem prob{[](const double* x, double* g, int) {
    g[0] = -std::exp(-x[0]);
    return std::exp(-x[0]);
  }};
  lbfgs_parameter_t p = defaults();
  p.max_iterations = 150;
  // With epsilon 0, the gradient test can never pass, and past stays 0, so only the iteration cap
  // can end this run.
  p.epsilon = 0;
  Vec x = {0.0};
  double fx = -1;
  EXPECT_EQ(prob.run(x, &fx, &p), LBFGSERR_MAXIMUMITERATION);
  // Exactly one progress call per iteration, and the last one reports iteration 150.
  EXPECT_EQ(prob.progress.size(), 150u);
  EXPECT_EQ(prob.progress.back().k, 150);
  // On this error, x and fx hold the last reported iterate.
  EXPECT_EQ(x, prob.progress.back().x);
  EXPECT_EQ(fx, prob.progress.back().fx);
}

TEST(Lbfgs, DecreaseTestStopsAtFirstSmallRelativeDecrease) {
  // A positive floor makes the relative decrease vanish well before the gradient does.
  Problem prob{[](const double* x, double* g, int n) { return 1.0 + rosenbrock(x, g, n); }};
  lbfgs_parameter_t p = defaults();
  // past = 1 compares each value with the value one iteration earlier. epsilon 1e-12 keeps the
  // gradient test from ending the run first.
  p.past = 1;
  p.delta = 1e-4;
  p.epsilon = 1e-12;
  Vec x = rosenbrock_start(20);
  double fx = -1;
  EXPECT_EQ(prob.run(x, &fx, &p), LBFGS_STOP);
  ASSERT_GE(prob.progress.size(), 2u);
  // F[0] is the starting value, taken from the first evaluation, followed by the value of each
  // iteration.
  Vec F = {prob.eval_values[0]};
  for (const ProgressCall& c : prob.progress) F.push_back(c.fx);
  const size_t last = F.size() - 1;
  // The rate divides by the newer value F[k]. Every iteration before the last must have passed the
  // test, so the run stops at the first iteration that falls under delta, not later.
  for (size_t k = 1; k < last; ++k) EXPECT_GE((F[k - 1] - F[k]) / F[k], 1e-4) << "k=" << k;
  EXPECT_LT((F[last - 1] - F[last]) / F[last], 1e-4);
}

// f = rosenbrock − 100 stays negative. Reaching the minimum −100 to 1e-6 and taking more than five
// iterations shows the decrease test measures the size of the decrease, not its sign after
// division.
TEST(Lbfgs, DecreaseTestHandlesNegativeObjectives) {
  // Rosenbrock shifted below zero: a rate divided by a negative value would turn
  // every decrease into a "too small" one and stop at the first iteration.
  Problem prob{[](const double* x, double* g, int n) { return rosenbrock(x, g, n) - 100.0; }};
  lbfgs_parameter_t p = defaults();
  p.past = 1;
  p.delta = 1e-12;
  Vec x = rosenbrock_start(10);
  double fx = 0;
  const int status = prob.run(x, &fx, &p);
  EXPECT_TRUE(status == LBFGS_STOP || status == LBFGS_CONVERGENCE) << status;
  EXPECT_GT(prob.progress.size(), 5u);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(x[i], 1.0, 1e-3) << "i=" << i;
  EXPECT_NEAR(fx, -100.0, 1e-6);
}

TEST(Lbfgs, ProgressCallbackStopsTheRun) {
  Problem prob{rosenbrock};
  // Answers 5 on the third progress call and 0 otherwise.
  prob.stop = [](int call) { return call == 3 ? 5 : 0; };
  Vec x = rosenbrock_start(10);
  double fx = -1;
  // The callback's answer becomes the status as given.
  EXPECT_EQ(prob.run(x, &fx, nullptr), 5);
  ASSERT_EQ(prob.progress.size(), 3u);
  EXPECT_EQ(prob.progress[2].k, 3);
  EXPECT_EQ(x, prob.progress[2].x);
  EXPECT_EQ(fx, prob.progress[2].fx);
}

TEST(Lbfgs, FailedLineSearchRestoresLastAcceptedPoint) {
  // After a few honest evaluations the objective jumps up everywhere, so the next
  // line search cannot find a decrease and fails.
  struct Setting {
    int linesearch;
    double c;
  };
  // All four line searches, plus the orthant-wise search with c = 0.1 under line search 2.
  for (const Setting s : {Setting{0, 0}, Setting{1, 0}, Setting{2, 0}, Setting{3, 0}, Setting{2, 0.1}}) {
    Problem prob;
    // Captures prob by reference, which is why prob is declared before f is set. From the 13th
    // evaluation on, every value is raised by 1e6.
    prob.f = [&prob](const double* x, double* g, int n) {
      const double f = rosenbrock(x, g, n);
      return prob.eval_steps.size() > 12 ? f + 1e6 : f;
    };
    lbfgs_parameter_t p = defaults();
    p.linesearch = s.linesearch;
    p.orthantwise_c = s.c;
    Vec x = rosenbrock_start(10);
    double fx = -1;
    const int status = prob.run(x, &fx, &p);
    const std::string tag = "linesearch " + std::to_string(s.linesearch) + " c " + std::to_string(s.c);
    // A line-search error, and not the iteration limit, ends the run.
    EXPECT_LT(status, 0) << tag;
    EXPECT_NE(status, LBFGSERR_MAXIMUMITERATION) << tag;
    ASSERT_FALSE(prob.progress.empty()) << tag;
    // The solver puts back the last accepted point and its value, not the rejected trial.
    EXPECT_EQ(x, prob.progress.back().x) << tag;
    EXPECT_EQ(fx, prob.progress.back().fx) << tag;
  }
}

// ---------------------------------------------------------------- orthant-wise mode

TEST(LbfgsOrthantwise, SoftThresholdsSeparableQuadratic) {
  // f = sum a_i (x_i - b_i)^2 / 2 + c sum_{start <= i < end} |w_i x_i| has the
  // minimiser sign(b_i) max(|b_i| - c w_i / a_i, 0) inside the range, b_i outside.
  const Vec a = {1, 2, 0.5, 4, 1, 3, 2, 1};
  const Vec b = {3, -0.4, 0.2, -5, 0.9, 2, -1.5, 0.05};
  // The zero weight at i = 2 removes the L1 term there, so in the weighted cases that variable
  // ends at b = 0.2.
  const Vec wts = {1, 0.5, 0, 2, 0.1, 1.5, 1, 3};
  const int n = static_cast<int>(a.size());
  struct Case {
    const char* name;
    bool weighted;
    int start, end;
  };
  // The end index is exclusive, so the range "2..5" is passed as end 6. An end of −1 runs to n.
  for (const Case& cs : {Case{"plain", false, 0, -1}, Case{"weighted", true, 0, -1},
                         Case{"plain, range 2..5", false, 2, 6},
                         Case{"weighted, range 3..end", true, 3, -1}}) {
    Problem prob{[&](const double* x, double* g, int) {
      double f = 0;
      for (int i = 0; i < n; ++i) {
        g[i] = a[i] * (x[i] - b[i]);
        f += 0.5 * a[i] * (x[i] - b[i]) * (x[i] - b[i]);
      }
      return f;
    }};
    Vec w = wts;
    lbfgs_parameter_t p = defaults();
    p.orthantwise_c = 1.0;
    p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
    p.orthantwise_start = cs.start;
    p.orthantwise_end = cs.end;
    // A null pointer gives every variable in the range weight 1.
    p.weights = cs.weighted ? w.data() : nullptr;
    p.epsilon = 1e-10;
    // Starting at zero means a thresholded variable never has to cross zero, and it is expected to
    // stay at exactly 0.
    Vec x(n, 0.0);
    double fx = 0;
    const int status = prob.run(x, &fx, &p);
    EXPECT_GE(status, 0) << cs.name;
    // The same reading of end as the solver's: negative means n.
    const int end = cs.end < 0 ? n : cs.end;
    double expected_f = 0;
    for (int i = 0; i < n; ++i) {
      double want = b[i];
      if (i >= cs.start && i < end) {
        const double t = cs.weighted ? wts[i] / a[i] : 1.0 / a[i];
        want = std::fabs(b[i]) > t ? std::copysign(std::fabs(b[i]) - t, b[i]) : 0.0;
        // fx is expected to include c·w_i·|x_i| over the range, so the returned value is the full
        // objective, not just the smooth part.
        expected_f += std::fabs(want) * (cs.weighted ? wts[i] : 1.0);
      }
      expected_f += 0.5 * a[i] * (want - b[i]) * (want - b[i]);
      // Thresholded variables must be exactly 0, not merely close to it.
      if (want == 0.0)
        EXPECT_EQ(x[i], 0.0) << cs.name << " i=" << i;
      else
        EXPECT_NEAR(x[i], want, 1e-7) << cs.name << " i=" << i;
    }
    EXPECT_NEAR(fx, expected_f, 1e-10) << cs.name;
  }
}

// Weights of 3 with orthantwise_c at its default 0 must not change a single evaluation.
TEST(LbfgsOrthantwise, WeightsAreIgnoredWithoutL1Term) {
  Vec w(10, 3.0);
  lbfgs_parameter_t plain = defaults(), weighted = defaults();
  weighted.weights = w.data();
  Problem a{rosenbrock}, b{rosenbrock};
  Vec xa = rosenbrock_start(10), xb = xa;
  double fa = -1, fb = -2;
  EXPECT_EQ(a.run(xa, &fa, &plain), b.run(xb, &fb, &weighted));
  EXPECT_EQ(xa, xb);
  EXPECT_EQ(fa, fb);
  EXPECT_EQ(a.eval_steps, b.eval_steps);
}

TEST(LbfgsOrthantwise, PseudoGradientPicksTheDownhillSide) {
  // Variables 1..5 carry the L1 term with c = 1; 0 and 6 are outside it.
  const Vec x = {-1, -2, 3, 0, 0, 0, 0};
  const Vec g = {0.5, 0.5, 0.5, -1.5, 1.5, 0.5, 4};
  const Vec expected = {0.5, -0.5, 1.5, -0.5, 0.5, 0, 4};
  // Filled with NaN so that any entry left unwritten fails the comparison, since NaN never equals
  // anything.
  Vec pg(7, kNaN);
  owlqn_pseudo_gradient(pg.data(), x.data(), g.data(), 7, 1.0, 1, 6);
  EXPECT_EQ(pg, expected);

  // Weighted: coefficient c * w_i; a weight of 0 leaves the plain gradient.
  const Vec w = {9, 2, 0, 0.25, 0.25, 1, 9};
  owlqn_pseudo_gradientLp(pg.data(), x.data(), g.data(), 7, 2.0, 1, 6, w.data());
  EXPECT_EQ(pg, (Vec{0.5, -3.5, 0.5, -1.0, 1.0, 0, 4}));
}

// ---------------------------------------------------------------- line searches

namespace {

// Runs one line search on the problem from xp along d with first step `step`.
struct LineSearchRun {
  // On success, status is the number of evaluations the search used; failures are negative error
  // codes. x is the point where the search left off.
  int status;
  double step, f;
  Vec x;
};

// The gradient at xp comes from prob.f directly, not from evaluate, so it is missing from the
// logs. An empty eval_steps therefore means the search itself evaluated nothing.
LineSearchRun run_search(line_search_fn search, Problem& prob, const Vec& xp, const Vec& d,
                         double step, const lbfgs_parameter_t& p, const Vec* gp_override = nullptr) {
  const int n = static_cast<int>(xp.size());
  // x starts at xp and is overwritten by the search. w is scratch space for the search.
  Vec x = xp, g(n), gp(n), w(n), dd = d;
  double f = prob.f(xp.data(), g.data(), n);
  // The override lets a test supply a pseudo-gradient at xp in place of the true gradient.
  gp = gp_override ? *gp_override : g;
  lbfgs_call_context cd = {n, &prob, Problem::evaluate, nullptr};
  // step is passed by address, and the returned step is the accepted one.
  const int status = search(n, x.data(), &f, g.data(), dd.data(), &step, xp.data(), gp.data(),
                            w.data(), &cd, &p);
  return {status, step, f, x};
}

}  // namespace

TEST(LineSearch, RejectsNonPositiveStepAndAscentDirection) {
  struct Search {
    const char* name;
    line_search_fn fn;
    bool tests_descent;
  };
  // orthantwise_end = 1 puts variable 0 under the L1 term for the orthant-wise search.
  lbfgs_parameter_t p = defaults();
  p.linesearch = 3;
  p.orthantwise_c = 0.5;
  p.orthantwise_end = 1;
  for (const Search& s : {Search{"backtracking", line_search_backtracking, true},
                          Search{"owlqn", line_search_backtracking_owlqn, false},
                          Search{"more-thuente", line_search_morethuente, true}}) {
    // Zero, negative and NaN first steps must all be refused without an evaluation.
    for (double step : {0.0, -1.0, kNaN}) {
      Problem prob{sum_of_squares};
      EXPECT_EQ(run_search(s.fn, prob, {1.0}, {-2.0}, step, p).status, LBFGSERR_INVALIDPARAMETERS)
          << s.name << " step " << step;
      EXPECT_TRUE(prob.eval_steps.empty()) << s.name;
    }
    Problem prob{sum_of_squares};
    // At x = 1 the gradient is 2, so d = +2 gives g·d = 4 > 0, an ascent direction.
    const int status = run_search(s.fn, prob, {1.0}, {+2.0}, 1.0, p).status;
    if (s.tests_descent) {
      EXPECT_EQ(status, LBFGSERR_INCREASEGRADIENT) << s.name;
      EXPECT_TRUE(prob.eval_steps.empty()) << s.name;
    } else {
      EXPECT_FALSE(prob.eval_steps.empty()) << s.name;
    }
  }
}

TEST(LineSearch, BacktrackingAcceptsPerCondition) {
  // x^2 from xp = 1 along d = -2: dg0 = -4, so Wolfe needs dg >= -3.6 and strong
  // Wolfe also dg <= 3.6.
  struct Case {
    int linesearch;
    double step0;
    int count;
    double step;
  };
  // 0.01 fails Wolfe and is multiplied by 2.1 three times: 0.021, 0.0441, then 0.09261 ≥ 0.05
  // passes, four evaluations in all.
  const double grown = 0.01 * 2.1 * 2.1 * 2.1;
  for (const Case& c : {Case{1, 0.01, 1, 0.01}, Case{2, 0.01, 4, grown}, Case{3, 0.01, 4, grown},
                        Case{1, 0.97, 1, 0.97}, Case{2, 0.97, 1, 0.97}, Case{3, 0.97, 2, 0.485},
                        Case{1, 1.0, 2, 0.5}, Case{2, 1.0, 2, 0.5}, Case{3, 1.0, 2, 0.5}}) {
    lbfgs_parameter_t p = defaults();
    p.linesearch = c.linesearch;
    Problem prob{sum_of_squares};
    const LineSearchRun r = run_search(line_search_backtracking, prob, {1.0}, {-2.0}, c.step0, p);
    EXPECT_EQ(r.status, c.count) << "linesearch " << c.linesearch << " step0 " << c.step0;
    EXPECT_DOUBLE_EQ(r.step, c.step) << "linesearch " << c.linesearch << " step0 " << c.step0;
    // The accepted point is exactly xp + step·d.
    EXPECT_EQ(r.x[0], 1.0 - 2.0 * r.step);
  }
}

TEST(LineSearch, StrongWolfeTraceOnSquare) {
  lbfgs_parameter_t p = defaults();
  p.linesearch = 3;
  Problem prob{sum_of_squares};
  const LineSearchRun r = run_search(line_search_backtracking, prob, {1.0}, {-2.0}, 1.0, p);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.step, 0.5);
  EXPECT_EQ(r.f, 0.0);
  EXPECT_EQ(r.x, Vec{0.0});
  // The full step lands on −1, where f = 1 is too high; halving it reaches 0, where f = 0 is
  // accepted.
  EXPECT_EQ(prob.eval_points, (std::vector<Vec>{{-1.0}, {0.0}}));
  EXPECT_EQ(prob.eval_steps, (Vec{1.0, 0.5}));
}

TEST(LineSearch, SingleEvaluationBudget) {
  lbfgs_parameter_t p = defaults();
  // One evaluation per search.
  p.max_linesearch = 1;
  p.linesearch = 2;
  p.orthantwise_c = 1e-9;
  // orthantwise_c must be positive to enter the orthant-wise search, and 1e-9 adds nothing
  // noticeable.
  p.orthantwise_end = 0;  // no projection: the orthant-wise search on a smooth function
  for (line_search_fn fn : {line_search_backtracking, line_search_backtracking_owlqn}) {
    Problem ok{sum_of_squares}, fail{sum_of_squares};
    // Step 0.5 lands on the minimum with its one evaluation. Step 1 reaches −1, fails, and has no
    // budget left for a second trial.
    EXPECT_EQ(run_search(fn, ok, {1.0}, {-2.0}, 0.5, p).status, 1);
    EXPECT_EQ(run_search(fn, fail, {1.0}, {-2.0}, 1.0, p).status, LBFGSERR_MAXIMUMLINESEARCH);
    EXPECT_EQ(fail.eval_steps.size(), 1u);
  }
}

TEST(LineSearch, OrthantwiseProjectsSignChangesToZero) {
  // Variables 0..2 carry the L1 term, 3 does not.  A full step flips the signs of
  // 0 and 3 and moves 2 (at 0) against its steepest descent.
  lbfgs_parameter_t p = defaults();
  p.linesearch = 2;
  p.orthantwise_c = 0.01;
  p.orthantwise_end = 3;
  // x2 sits at 0, so its orthant comes from −gp2 = +0.3, positive.
  const Vec gp = {0.1, 0.1, -0.3, 0.1};  // pseudo-gradient at xp: orthant of x2 is +
  // 0 at xp (computed before the search), -1 at every trial point.
  Problem prob;
  // x is ignored. The value is 0 for run_search's direct call at xp, when nothing is logged yet,
  // and −1 at every trial point.
  prob.f = [&prob](const double*, double* g, int n) {
    for (int i = 0; i < n; ++i) g[i] = 0;
    return prob.eval_steps.empty() ? 0.0 : -1.0;
  };
  const LineSearchRun r =
      run_search(line_search_backtracking_owlqn, prob, {1, -1, 0, 1}, {-2, -1, -1, -2}, 1.0, p, &gp);
  ASSERT_FALSE(prob.eval_points.empty());
  EXPECT_EQ(prob.eval_points[0], (Vec{0, -2, 0, -1}));
  EXPECT_EQ(r.status, 1);
  // The accepted value includes the L1 term over the range: 0.01·(|0| + |−2| + |0|).
  EXPECT_EQ(r.f, -1.0 + 0.01 * 2);  // the L1 term of the projected point
}

TEST(MoreThuente, ReproducesPublishedTestResults) {
  // The six one-dimensional test functions of More and Thuente, "Line search
  // algorithms with guaranteed sufficient decrease" (1994), searched from 0 with
  // first steps 1e-3, 1e-1, 1e1 and 1e3: the evaluation counts and final steps of
  // their tables, and the strong Wolfe conditions at the accepted step.
  struct Fn {
    std::string name;
    // Returns phi(a) and writes phi'(a) into d. Searching from 0 along direction 1 makes the step
    // equal to a and the directional derivative equal to phi'.
    std::function<double(double, double&)> phi;  // value, derivative into d
    double ftol, gtol;
    int evals[4];
    double step[4];
  };
  std::vector<Fn> fns = {
      {"-a/(a^2+2)",
       [](double a, double& d) {
         d = (a * a - 2) / ((a * a + 2) * (a * a + 2));
         return -a / (a * a + 2);
       },
       1e-3, 1e-1, {6, 3, 1, 4}, {1.36, 1.44, 10, 36.9}},
      {"(a+0.004)^5-2(a+0.004)^4",
       [](double a, double& d) {
         const double t = a + 0.004;
         d = 5 * std::pow(t, 4) - 8 * std::pow(t, 3);
         return std::pow(t, 5) - 2 * std::pow(t, 4);
       },
       0.1, 0.1, {12, 8, 8, 11}, {1.60, 1.60, 1.60, 1.60}},
      // A smooth V with 39 half-periods of a sine on top.
      {"wiggly",
       [](double a, double& d) {
         // phi0 is |a − 1| rounded by a parabola on |a − 1| < beta. At a = 1 − beta both forms
         // give beta, so phi0 is continuous there.
         const double beta = 0.01, l = 39, pi = std::acos(-1.0);
         double phi0, dphi0;
         if (a <= 1 - beta) {
           phi0 = 1 - a;
           dphi0 = -1;
         } else if (a >= 1 + beta) {
           phi0 = a - 1;
           dphi0 = 1;
         } else {
           phi0 = (a - 1) * (a - 1) / (2 * beta) + beta / 2;
           dphi0 = (a - 1) / beta;
         }
         // d adds the derivative of the sine term, amp·(l·pi/2)·cos(l·pi·a/2).
         const double amp = 2 * (1 - beta) / (l * pi);
         d = dphi0 + amp * (l * pi / 2) * std::cos(l * pi * a / 2);
         return phi0 + amp * std::sin(l * pi * a / 2);
       },
       0.1, 0.1, {12, 12, 10, 13}, {1.00, 1.00, 1.00, 1.00}},
  };
  // Yanai, Ozawa and Kaneko's functions: almost flat away from a sharp minimiser.
  // From the smallest first step they need an extrapolation of the safeguarded cubic.
  struct Yok {
    double b1, b2;
    int evals[4];
    double step[4];
  };
  for (const Yok& y : {Yok{1e-3, 1e-3, {4, 1, 3, 4}, {0.0850, 0.100, 0.349, 0.829}},
                       Yok{1e-2, 1e-3, {6, 3, 7, 8}, {0.0750, 0.0775, 0.0731, 0.0762}},
                       Yok{1e-3, 1e-2, {13, 11, 8, 11}, {0.928, 0.926, 0.925, 0.924}}}) {
    // Scale factors for the two distance terms.
    auto gam = [](double b) { return std::sqrt(1 + b * b) - b; };
    const double b1 = y.b1, b2 = y.b2;
    fns.push_back({"Yanai-Ozawa-Kaneko " + std::to_string(b1) + " " + std::to_string(b2),
                   [=](double a, double& d) {
                     const double r1 = std::sqrt((1 - a) * (1 - a) + b2 * b2);
                     const double r2 = std::sqrt(a * a + b1 * b1);
                     d = -gam(b1) * (1 - a) / r1 + gam(b2) * a / r2;
                     return gam(b1) * r1 + gam(b2) * r2;
                   },
                   1e-3, 1e-3, {y.evals[0], y.evals[1], y.evals[2], y.evals[3]},
                   {y.step[0], y.step[1], y.step[2], y.step[3]}});
  }

  const double first_steps[4] = {1e-3, 1e-1, 1e1, 1e3};
  for (const Fn& fn : fns) {
    for (int s = 0; s < 4; ++s) {
      const std::string tag = fn.name + " step0 " + std::to_string(first_steps[s]);
      lbfgs_parameter_t p = defaults();
      p.ftol = fn.ftol;
      p.gtol = fn.gtol;
      // fn refers to an element of fns, which no longer changes size during this loop.
      Problem prob{[&fn](const double* x, double* g, int) { return fn.phi(x[0], g[0]); }};
      double d0 = 0;
      // phi and phi' at 0, for checking sufficient decrease and the curvature condition
      // independently of the search.
      const double f0 = fn.phi(0.0, d0);
      const LineSearchRun r =
          run_search(line_search_morethuente, prob, {0.0}, {1.0}, first_steps[s], p);
      EXPECT_EQ(r.status, fn.evals[s]) << tag;
      // The final step must match the expected value to within 0.5 % of its size.
      EXPECT_NEAR(r.step, fn.step[s], 5e-3 * fn.step[s]) << tag;
      double d = 0;
      const double f = fn.phi(r.step, d);
      // The value returned is exactly phi at the accepted step.
      EXPECT_EQ(r.f, f) << tag;
      // Sufficient decrease: phi(s) ≤ phi(0) + ftol·s·phi'(0).
      EXPECT_LE(f, f0 + fn.ftol * r.step * d0) << tag;
      // Strong curvature: |phi'(s)| ≤ gtol·|phi'(0)|.
      EXPECT_LE(std::fabs(d), fn.gtol * std::fabs(d0)) << tag;
    }
  }
}

TEST(MoreThuente, LastEvaluationFallsBackToBestStep) {
  // The first trial overshoots and brackets the minimiser; with one evaluation left
  // the search returns to the best step (0) and ends with a rounding-error status.
  lbfgs_parameter_t p = defaults();
  // Two evaluations in all.
  p.max_linesearch = 2;
  Problem prob{sum_of_squares};
  const LineSearchRun r = run_search(line_search_morethuente, prob, {1.0}, {-2.0}, 1.0, p);
  EXPECT_EQ(r.status, LBFGSERR_ROUNDING_ERROR);
  // The first trial at step 1 reaches x = −1, where f = 1 and the slope is +4, which brackets the
  // minimum. The last evaluation returns to step 0.
  EXPECT_EQ(prob.eval_steps, (Vec{1.0, 0.0}));
  // x is left at the starting point.
  EXPECT_EQ(r.x, Vec{1.0});
}

TEST(MoreThuente, IntervalUpdateRejectsInconsistentInput) {
  struct Case {
    const char* name;
    double t, dx, tmin, tmax;
    int status;
  };
  // With brackt set, [x, y] = [0, 2], so t = 3 and t = 2 are not strictly inside. dx = 1 with t >
  // x means no decrease toward t.
  for (const Case& c : {Case{"t outside", 3.0, -1.0, 0.0, 2.0, LBFGSERR_OUTOFINTERVAL},
                        Case{"t at an end", 2.0, -1.0, 0.0, 2.0, LBFGSERR_OUTOFINTERVAL},
                        Case{"no decrease from x", 1.0, 1.0, 0.0, 2.0, LBFGSERR_INCREASEGRADIENT},
                        Case{"tmax < tmin", 1.0, -1.0, 2.0, 0.0, LBFGSERR_INCORRECT_TMINMAX}}) {
    double x = 0, fx = 1, dx = c.dx, y = 2, fy = 3, dy = 4, t = c.t;
    const double ft = 0.5, dt = 0.1;
    int brackt = 1;
    EXPECT_EQ(update_trial_interval(&x, &fx, &dx, &y, &fy, &dy, &t, &ft, &dt, c.tmin, c.tmax, &brackt),
              c.status)
        << c.name;
    // A rejected update leaves every in/out argument unchanged.
    EXPECT_EQ((Vec{x, fx, dx, y, fy, dy, t}), (Vec{0, 1, c.dx, 2, 3, 4, c.t})) << c.name;
    EXPECT_EQ(brackt, 1) << c.name;
  }
}

TEST(MoreThuente, IntervalUpdateInterpolatesQuadraticExactly) {
  // phi(a) = (a - 1)^2: every interpolation case should propose the minimiser 1.
  auto phi = [](double a) { return (a - 1) * (a - 1); };
  auto dphi = [](double a) { return 2 * (a - 1); };
  struct Case {
    const char* name;
    double t;
    // Unbracketed, y = x = 0.
    int brackt_in;  // unbracketed: y = x = 0; bracketed: y = 2
    double tmin, tmax;
    double next, x_after, y_after;
    int brackt_out;
  };
  for (const Case& c : {
           // Case 1: phi(3) = 4 > phi(0) = 1, so y becomes 3 and the minimiser is bracketed. Each
           // unbracketed tmax equals 5t and lies beyond 1, so no safeguard clips the proposal.
           Case{"1: higher value", 3.0, 0, 0.0, 15.0, 1.0, 0.0, 3.0, 1},
           Case{"2: slopes of opposite sign", 1.5, 0, 0.0, 7.5, 1.0, 1.5, 0.0, 1},
           Case{"2: bracketed", 1.5, 1, 0.0, 2.0, 1.0, 1.5, 0.0, 1},
           Case{"3: slope shrinking", 0.5, 0, 0.0, 2.5, 1.0, 0.5, 0.0, 0},
       }) {
    double x = 0, fx = phi(0), dx = dphi(0);
    double y = c.brackt_in ? 2.0 : 0.0, fy = phi(y), dy = dphi(y), t = c.t;
    const double ft = phi(c.t), dt = dphi(c.t);
    int brackt = c.brackt_in;
    ASSERT_EQ(update_trial_interval(&x, &fx, &dx, &y, &fy, &dy, &t, &ft, &dt, c.tmin, c.tmax, &brackt),
              0)
        << c.name;
    EXPECT_NEAR(t, c.next, 1e-12) << c.name;
    EXPECT_EQ(x, c.x_after) << c.name;
    EXPECT_EQ(y, c.y_after) << c.name;
    EXPECT_EQ(brackt, c.brackt_out) << c.name;
  }

  // Case 4 unbracketed: still falling as steeply as before, so extrapolate to tmax.
  double x = 0, fx = 0, dx = -1, y = 0, fy = 0, dy = -1, t = 1;
  // f drops from 0 to −2, and the slope −3 is at least as steep as −1.
  const double ft = -2, dt = -3;
  int brackt = 0;
  ASSERT_EQ(update_trial_interval(&x, &fx, &dx, &y, &fy, &dy, &t, &ft, &dt, 1.0, 5.0, &brackt), 0);
  EXPECT_EQ(t, 5.0);
  // The lower point becomes x, and the bracket stays open.
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(brackt, 0);
}

TEST(MoreThuente, IntervalUpdateExtrapolatesWhenTheCubicHasNoStationaryPoint) {
  // Case 3 (lower value, slope of the same sign and smaller): from x = 0 (f 1,
  // slope -1) to t = 1 (f 0.5, slope -0.4), theta = 0.1 and theta^2 < slope
  // product, so the interpolating cubic falls monotonically.  The safeguarded
  // cubic step must carry on past t to tmax; going back to tmin = 0 would
  // bracket [0, 1] while the function still falls at 1 (the search then ends in
  // a rounding-error failure on the Yanai-Ozawa-Kaneko functions).
  double x = 0, fx = 1, dx = -1, y = 0, fy = 1, dy = -1, t = 1;
  const double ft = 0.5, dt = -0.4;
  int brackt = 0;
  ASSERT_EQ(update_trial_interval(&x, &fx, &dx, &y, &fy, &dy, &t, &ft, &dt, 0.0, 5.0, &brackt), 0);
  // The step goes to tmax = 5, past t, and not back toward 0.
  EXPECT_EQ(t, 5.0);
  // ft < fx, so the endpoint x takes t's value, value and slope. y keeps its previous values
  // because nothing is bracketed.
  EXPECT_EQ((Vec{x, fx, dx}), (Vec{1.0, 0.5, -0.4}));
  EXPECT_EQ((Vec{y, fy, dy}), (Vec{0.0, 1.0, -1.0}));
  EXPECT_EQ(brackt, 0);
}
