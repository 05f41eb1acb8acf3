// Quillon: the wavelet optical-flow estimator WavOpticalFlow.
//
// The motion field (U, V) between two images is expanded on a periodic anisotropic
// (separable) orthonormal wavelet basis, directly or through a stream function or a
// fractional operator, and its coefficients are found level by level, coarse to fine, by
// L-BFGS minimisation of a warped-image residual plus a weighted regulariser.
//
// Layouts used throughout:
//   image        W×H, pixel (x, y) at x + W·y
//   field        W×H×2: U in slice 0 (rightward), V in slice 1 (downward), pixels
//   coefficients the anisotropic wavelet coefficient image of a W×H plane, stored
//                transposed (H wide, W high), each axis in in-place pyramid order
//   level block  the top-left 2^(n0h + l − nDecomp) columns × 2^(n0w + l − nDecomp) rows
//                of the coefficient image, the variables of level l
#ifndef QUILLON_H
#define QUILLON_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Daubechies.h"
#include "cimg_config.h"
#include "lbfgs.h"

class WavOpticalFlow {
 public:
  // The estimation roads, decided once by the constructor: U and V expanded separately
  // (standard), the curl of a stream function (divergence-free), a fractional operator of a
  // two-plane field (fractional), Leray-projected (fractional with projection). Every road
  // but the standard one adds a mean motion (U0, V0) to its basis's field.
  enum class Road { Standard, DivergenceFree, Fractional, FractionalLeray };

  // ---- object, input preparation and settings summary ----

  // Full constructor (divergence-free and fractional bases).
  //   Im0, Im1   W×H first and second image, padded and normalised (prepareInputImg)
  //   ImMask     W×H residual weights; must not be empty; all ones means no weighting
  //   ImUVreal   W×H×2 ground-truth field, or empty
  //   nD         decomposition levels; nD <= log2 W and nD <= log2 H
  //   nE         estimated levels; clamped into 0 ... nD with a message
  //   nI         levels taken from a first guess; clamped into 0 ... nE with a message
  //   nM, wT     vanishing moments and family of the wavelet (1 Coiflet, 0 Daubechies);
  //              an unsupported count ends the process with status 1
  //   sig        smoothing of the image derivatives (0: none)
  //   reg, g     regularisation type (-r) and weight (-a)
  //   z, zIn     fractional order (zIn − 1)/2 and the decay exponent zIn as given (-z)
  //   frac, div0 fractional basis (-frac), divergence-free basis (-div0)
  //   per        periodic border (true) or Neumann (false)
  //   minPwr, maxPwr  scale band of the fractional prior, pixels
  //   c_stdev    factor of the synthesised field
  //   t          kept in `tau`, read by nothing
  //   app        matrix-series approximation of the fractional prior
  //   coeffDir_  directory of the connection-coefficient files (a prefix)
  WavOpticalFlow(CImg<double> Im0, CImg<double> Im1, CImg<double> ImMask,
                 CImg<double> ImUVreal, int nD, int nE, int nI, int nM, int wT, double sig,
                 int reg, double g, double z, double zIn, bool frac, bool div0, bool per,
                 double minPwr, double maxPwr, double c_stdev, double t, bool app,
                 std::string coeffDir_);

  // Short constructor (standard basis: U and V expanded separately). Arguments as in the
  // full constructor, with `a` the regularisation weight; `per` and `coeffDir_` give the
  // warp border and the connection-coefficient directory of the standard road.
  WavOpticalFlow(CImg<double> Im0, CImg<double> Im1, CImg<double> ImMask, int nD, int nE,
                 int nI, int nM, int wT, double sig, int reg, double a, bool per = true,
                 std::string coeffDir_ = "../vectorsNew/");

  // Prints "=> WavOpticalFlow object killed ...".
  ~WavOpticalFlow();

  // The object prints on destruction and hands itself to the optimiser by address.
  WavOpticalFlow(const WavOpticalFlow&) = delete;
  WavOpticalFlow& operator=(const WavOpticalFlow&) = delete;

  // Prints the settings summary on standard output; with disp also shows I0, I1 and
  // I1 − I0 in a window (needs an X display) and returns when it is closed.
  void info(bool disp);
  // Coefficient files the run will read: those prepareLevel loads on the levels the road
  // estimates, each once, with the value counts each may hold.
  std::vector<std::pair<std::string, std::vector<long>>> coefficientFiles() const;
  // Reads every file of coefficientFiles() once for the run, checking it (a regular file of
  // finite numbers of sensible size, one of its counts, ended by a line end). Returns the
  // first file refused and why, or two empty strings when every one is kept.
  std::pair<std::string, std::string> loadCoefficientFiles();

  // Pads the inputs, centred, to a square power-of-two frame and maps the intensities of
  // both images jointly onto [0, 1].
  //   I0in, I1in  first and second image (plane 0 is used); I0in gives the input frame
  //   Bgin        background subtracted from both images, or empty
  //   Maskin      residual weights on the input frame, or empty (then 1 on the frame)
  //   UV0in, UVTin  W×H×2 first guess and ground truth, or empty
  //   I0out, I1out, Maskout   D×D outputs, 0 outside the input frame
  //   UV0out, UVTout          D×D×2 outputs, written only when their input is not empty
  //   Ox, Oy      offset of the input frame in the padded frame
  // D is the smallest power of two not below the width and the height of I0in. Inputs
  // whose sizes differ from I0in's are reported and read within their own bounds only.
  static void prepareInputImg(CImg<double> I0in, CImg<double> I1in, const CImg<double>& Bgin,
                              const CImg<double>& Maskin, const CImg<double>& UV0in,
                              const CImg<double>& UVTin, CImg<double>& I0out,
                              CImg<double>& I1out, CImg<double>& Maskout,
                              CImg<double>& UV0out, CImg<double>& UVTout, int& Ox, int& Oy);

  // ---- end of object, input preparation and settings summary ----

  // ---- standard coarse-to-fine estimation ----

  // Runs levels 0 ... nEstim; delta is the optimiser's delta (-eps); UV0 a padded first
  // guess or empty; interp and div have no effect. Returns the W×H×2 field.
  // Refuses (message on standard error, UV returned unchanged) non-square images.
  CImg<double> solve(double delta, const CImg<double>& UV0, bool interp, bool div);
  // theta from the analysis of the first guess UV0 (W×H×2), levels up to nInit.
  void initUV(const CImg<double>& UV0);
  // One optimiser run on the block of level currentLvl; UV then belongs to its result.
  void stepSolve();
  // Readies level l of the road for evaluations and runs: currentLvl, the data term's
  // weights (a copy of the mask), the level's weight (levelWeight) and the Galerkin matrices
  // its prior needs. The drivers call it before
  // every level; tests and benchmarks call it before evaluating a level directly.
  void prepareLevel(int l);
  // The regularisation weight of level l, from -a (alpha): -a itself on the standard road;
  // on the other roads, for types 1, 5 and 6, -a/f^nDecomp times f once per level from 1 to
  // l on the divergence-free road (-a at the finest level), -a/f^nDecomp at every level on
  // the fractional roads (f: the level factor of the type's record, 1 for types 2 to 4).
  double levelWeight(int l) const;
  // Whether the prior adds anything to the cost of level l: a weight that is neither 0 nor
  // not a number, and a type the road weighs on that level (types 1 to 5 on the standard road,
  // above its level 0; 1, 5 and 6 on the last four levels of the divergence-free road; any
  // type on the fractional roads, whose band ridge acts at every level).
  bool priorActs(int l) const;
  // priorActs on one of the levels the run estimates: -a has an effect.
  bool priorActsOnSomeLevel() const;
  // Coefficient planes of the road's level block (1: the stream function; 2: U and V).
  int coefficientPlanes() const { return road == Road::DivergenceFree ? 1 : 2; }
  // The road can add a mean motion (U0, V0) to its basis's field.
  bool carriesMean() const { return road != Road::Standard; }
  // The road adds the mean motion (U0, V0) to its basis's field in the levels being run (see
  // solveFracDivFree: a run without it comes first).
  bool estimatesMean() const { return carriesMean() && meanInRun; }
  // The optimiser's variables at level l: the level block of every plane, then the mean
  // motion's two where the road estimates it.
  int levelVariables(int l) const;
  // UV = sqrt(W·H) · normalised synthesis of the level-nC block X (U block, then V).
  void setUV(const double* X, int nC);
  // Data term 0.5·Σ w·r²/(W·H) at UV; g (2·nCoeff) receives its gradient.
  double eval_JobsGrad(double* g);
  // 0.5·Σ (w·r)²/(W·H) at UV (weights applied before squaring).
  double eval_Jobs();
  // Cost (data term, plus the regulariser for types 1 to 5) and gradient at block x.
  double lbfgs_eval_CostFunction(const double* x, double* g);
  // Callbacks of every optimiser run of the class; instance is the estimator.
  static lbfgsfloatval_t _evaluate(void* instance, const lbfgsfloatval_t* x,
                                   lbfgsfloatval_t* g, const int n,
                                   const lbfgsfloatval_t step);
  static int _progress(void* instance, const lbfgsfloatval_t* x, const lbfgsfloatval_t* g,
                       const lbfgsfloatval_t fx, const lbfgsfloatval_t xnorm,
                       const lbfgsfloatval_t gnorm, const lbfgsfloatval_t step, int n, int k,
                       int ls);
  // Prints iteration k's report (cost fx, xnorm, gnorm, step) on standard output; returns 0,
  // so that the optimiser goes on.
  int progress(const double* x, const double* g, const double fx, const double xnorm,
               const double gnorm, const double step, int n, int k, int ls);

  // ---- end of standard coarse-to-fine estimation ----

  // ---- Galerkin matrices ----

  // The 2^nLevel × 2^nLevel Galerkin matrix of the order-`order` derivative: the periodic
  // circulant of that order's coefficient file, scaled to the grid's spacing and carried into
  // the wavelet basis of level currentLvl.
  CImg<double> massMat(int order, int nLevel);
  // One term of the fractional series: the periodic circulant of the series file of exponent
  // minusZeta and order p (its first form when b, else the second), values below 1e-15 of the
  // largest dropped, in the wavelet basis of level currentLvl; 2^nLevel square.
  CImg<double> stiffFracMat_New(float minusZeta, int nLevel, int p, bool b);
  // Builds the matrices the quadratic form of the regularisation key reads at level
  // currentLvl: evenMass = M0, M2, M4, M6 and oddMass = M1, M1ᵀ, M3, M3ᵀ (the others empty).
  void setMatrices();
  // Builds the fractional series of -z at level currentLvl (pStiffW and a_pStiffW, their
  // transposes in pStiffH and a_pStiffH; prints "H=..., nb=..."), then setLambda.
  void setFracMatrices_New();
  // Lambda (W×H) = 1 on the band pairs whose full length lies in [MinPwrRange, MaxPwrRange]
  // (quillon::BandLength::Full), 0 elsewhere; writes its picture toBeErased_Lambda.png.
  void setLambda();

  // ---- end of Galerkin matrices ----

  // ---- regularisation terms ----

  // The Galerkin quadratic form of the regularisation key at the level block x, weighted by
  // gamma: adds its gradient to g and returns its value (0 for a key without a form).
  double addHighOrderRegul(const double* x, double* g);
  // The band ridge of the fractional roads at level lvl: ½·gamma·Σ x² over both planes of the
  // band pairs whose half-length lies in [MinPwrRange, MaxPwrRange]; adds gamma·x there to g.
  double addFracDivFreeRegul(int lvl, const double* x, double* g);
  // The fBm prior of the divergence-free road at the stream-function block x, weighted by
  // gamma: the fractional series (approx) or the exact Fourier form; adds its gradient to g
  // and returns its value.
  double addFracGaussPrior_New(const double* x, double* g);

  // ---- end of regularisation terms ----

  // ---- divergence-free and fractional estimation ----

  // Levels 1 ... nEstim on the stream-function (or fractional) basis; delta is -eps, UV0
  // a padded first guess or empty. Refuses non-square images like solve. These bases hold
  // no uniform motion: the levels run without one first; the uniform motion that their
  // first levels lack decides whether the run goes on alone, is joined by a mean motion
  // (U0, V0) (each level: the mean alone with the coefficients held, then the coefficients
  // together with the mean), or the levels run again with one and the run kept is chosen at
  // the end. A first guess runs the levels once, with the mean motion.
  CImg<double> solveFracDivFree(double delta, const CImg<double>& UV0);
  // theta and the mean motion from the first guess UV0 (W×H×2): the mean over the input
  // frame (the mask, or the whole frame) starts (U0, V0), the rest the coefficients
  // (refused with the Leray projection, which still takes the mean).
  void initUVFracDivFree(const CImg<double>& UV0);
  // The optimiser's runs of level currentLvl: the mean motion alone, then the block with
  // the mean (the same step as stepSolve, on this road).
  void stepSolveFracDivFree();
  // UV from the level-nC block X: c·curl of the stream function, or c·fractional
  // operator (Leray-projected on the fractional road with projection) of the synthesised
  // field; plus (U0, V0).
  void setUVFracDivFree(const double* X, int nC);
  // Data term at UV and its gradient with respect to the block; x is not read.
  double eval_JobsGradFracDivFree(double* g, const double* x);
  // Cost (data term plus the prior of the level) and gradient at x: the level block, then,
  // where the road estimates the mean motion, (U0, V0) over meanScale(). Prints "f:".
  double lbfgs_eval_CostFunctionFracDivFree(const double* x, double* g);
  // Pixels of mean motion per unit of its variable in the joint run of the level solved.
  double meanScale() const;
  // Whether level l of a run started at the centre of a spread peak holds the mean near that
  // start: no run of the mean alone, and in the joint run a mean that moves little.
  bool spreadHeld(int l) const;
  // Whether, in the joint run of the level being solved, the mean motion moves as a coarse
  // coefficient of the basis does (from where the run of the mean alone left it; see
  // meanScale).
  bool meanMovesAsCoefficient() const;
  // The mean motion (U0, V0) from its two variables of the joint run.
  void meanFromVariables(const double* v);
  // Holds the basis's field of the level block `deltatheta` (without the mean motion) for
  // meanCost, and the weights of the mean's data term: the mask less a band along the edges
  // of the input frame (see quillon::meanWeights).
  void holdBasisField();
  // The mean motion's cost: the data term at the held field plus the uniform motion m
  // (pixels; UV and the mean motion become that field and m), weighed by the mean's weights,
  // and its gradient with respect to m (2 values). Never weighed by the prior.
  double meanCost(const double* m, double* g);

  // ---- end of divergence-free and fractional estimation ----

  // ---- synthetic fields and image pairs ----

  // A random W×H×2 fBm field, seeded from the clock: standard normal wavelet coefficients
  // (the coarsest 0) on the band pairs whose half-length lies in [minS, maxS], synthesised,
  // given the spectral slope of the fractional order zetaGen (projected onto divergence-free
  // fields when divFree) and scaled by cc. The coefficients, scaled alike, go to thetaReal;
  // the field's spectrum to the diagnostic toBeErased_SynthesisFBM_UVspectrum.txt.
  CImg<double> generatorUVFracDivFree(double zetaGen, double cc, double minS, double maxS);
  // The same with every band kept; with zetaGen alone cc = c; without arguments zeta and c.
  CImg<double> generatorUVFracDivFree(double zetaGen, double cc);
  CImg<double> generatorUVFracDivFree(double zetaGen);
  CImg<double> generatorUVFracDivFree();
  // Makes the synthetic pair: a random field (the wavelet generator, every band when maxS is
  // 0, or the Fourier sampler when fourier) becomes UVreal, I0 becomes I1 warped by it, and
  // each image gets Gaussian noise of deviation sigNoise/√2. Returns (field, I0, I1). The
  // field's spectrum diagnostic is left to the caller, once it has accepted the pair.
  CImgList<double> deformAndReturnImByUVFracDivFree(bool fourier, double zetaGen, double cc,
                                                    double minS, double maxS,
                                                    double sigNoise);
  // The same without noise; returns the field. The shorter forms take the wavelet generator
  // with every band, cc = c when not given, and zeta when zetaGen is not given.
  CImg<double> deformImByUVFracDivFree(bool fourier, double zetaGen, double cc, double minS,
                                       double maxS);
  CImg<double> deformImByUVFracDivFree(double zetaGen, double cc);
  CImg<double> deformImByUVFracDivFree(double zetaGen);
  CImg<double> deformImByUVFracDivFree();

  // ---- end of synthetic fields and image pairs ----

  // ---- output and comparison ----

  // Writes the estimate within the input frame (dimx × dimy from (Ox, Oy) of the padded
  // frame) to outDir + "UV.inr" and outDir + "UV.motion", put in place together; a file that
  // cannot be written raises the image library's input/output exception naming it.
  void output(std::string outDir, int Ox, int Oy, int dimx, int dimy);
  // Compares the estimate with trueField (W×H×2) over the mask, or the frame less a 30-pixel
  // margin (the whole frame up to 60 pixels): prints "-->>> error: <RMS end-point error> ..
  // <mean angle, degrees>" and appends the run's line to logResults.txt; with disp also
  // shows both fields and the errors.
  void compare(CImg<double>& trueField, bool disp);

  // ---- end of output and comparison ----

 protected:
  // Members are listed once here; every operation of the class reads them. Each is
  // initialised so that no road reads an indeterminate value.
  CImg<double> I0;           // W×H first image, padded and normalised
  CImg<double> I1;           // W×H second image
  CImg<double> UV;           // W×H×2 current field
  CImg<double> UVreal;       // W×H×2 ground truth, or empty
  CImg<double> errEndPoint;  // per-pixel end-point error (compare)
  CImg<double> errBarron;    // per-pixel Barron angle, degrees (compare)
  CImg<double> Mask;         // W×H residual weights; empty: unweighted
  CImg<double> Weights;      // weights of the data term, copied from Mask by the drivers
  CImg<double> gradI;        // unused
  CImg<double> cU;           // H×W coefficients of the first plane (U or the stream function)
  CImg<double> cV;           // H×W coefficients of the second plane, or empty
  CImg<double> Lambda;       // W×H scale-band mask of the coefficients
  CImg<double> NormMap;      // unused
  CImgList<double> evenMass;   // Galerkin matrices M0, M2, M4, M6
  CImgList<double> oddMass;    // M1, M1 transposed, M3, M3 transposed
  CImgList<double> pStiffW;    // fractional stiffness series along x
  CImgList<double> pStiffH;    // along y (transposes of pStiffW)
  CImgList<double> a_pStiffW;  // second fractional series along x
  CImgList<double> a_pStiffH;  // along y
  // Coefficients of all estimated levels: 2^(n0h + nEstim − nDecomp) wide,
  // 2^(n0w + nEstim − nDecomp) high, one slice per coefficient plane.
  CImg<double> theta;
  CImg<double> thetaReal;   // coefficients of a synthetic ground truth, size of theta
  CImg<double> deltatheta;  // block of the current level: the optimiser's variables
  std::vector<double> levelVars;  // the level's joint run: the block, then the mean's variable
  int dimW = 0;             // W
  int dimH = 0;             // H
  int n0 = 0;               // min(n0w, n0h)
  int n0w = 0;              // (int) log2 W
  int n0h = 0;              // (int) log2 H
  int nDecomp = 0;          // decomposition levels
  int nEstim = 0;           // estimated levels, 0 ... nDecomp
  int nInit = 0;            // levels taken from a first guess, 0 ... nEstim
  int currentLvl = 0;       // level being solved
  int nTotCoeff = 0;        // coefficients of one plane of theta
  int nCoeff = 0;           // coefficients of one plane of the current level
  Daubechies wav;           // the filter bank
  int regul = 0;            // regularisation type (-r)
  double alpha = 0;         // regularisation weight as given (-a); the log records it
  double gamma = 0;         // regularisation weight of the current level (levelWeight)
  double MaxPwrRange = 0;   // upper scale bound of the fractional band, pixels
  double MinPwrRange = 0;   // lower scale bound
  lbfgs_parameter_t paramTheta{};   // optimiser settings of the drivers
  lbfgs_parameter_t paramLambda{};  // unused
  double sigma = 0;         // smoothing of the image derivatives (-s)
  double fval = 0;          // final cost of the last optimiser run (of the run kept)
  double zeta = 0;          // fractional order (z − 1)/2
  double zetaIn = 0;        // decay exponent z as given
  bool divFree = false;     // divergence-free basis
  bool periodic = true;     // periodic border (false: Neumann)
  bool fraction = false;    // fractional basis
  double c = 1.0;           // factor of the synthesised field
  double tau = 0;           // unused
  bool approx = false;      // matrix-series approximation of the fractional prior
  std::string coeffDir;     // connection-coefficient directory (a prefix)
  Road road = Road::Standard;    // the basis, from the constructor and the flags above
  double UVmean[2] = {0, 0};     // mean motion (U0, V0) added to the basis's field, pixels
  bool meanInRun = true;         // the levels being run estimate the mean motion
  CImg<double> MeanWeights;      // weights of the mean motion's data term (meanWeights)
  // Where the mean motion (the standard road: its uniform level) starts without a first
  // guess: the whole frame's cross-correlation peak where it is clear, else (0, 0); pixels.
  double startMean[2] = {0, 0};
  bool startSettled = false;  // the start settles that there is a mean motion: one run, with it
  // The start is the centre of a peak spread over several motions (a shear layer): the first
  // levels of a run with the mean motion fit it with the coefficients at once, not alone
  // (see spreadHeld).
  bool startSpread = false;
  // The cross-correlation put no mean motion at the start (no clear peak, or a near one that
  // settles nothing): the run with it starts from rest.
  bool startAtRest = false;
  // The level being solved runs again from its start with a first trial step that moves the
  // field by one pixel RMS (see solveLevel).
  bool pixelFirstStep = false;
  // In the joint run of the level being solved, the mean motion moves as a coarse coefficient
  // does (meanMovesAsCoefficient): its variable's scale, meanScale().
  bool meanFree = false;
  // The values of every connection-coefficient file read, by name: each file is read once
  // per run, whatever the number of levels that build matrices from it.
  std::map<std::string, std::vector<double>> coefficientValues;

 private:
  // Steps shared by both constructors: sizes, level clamps, coefficient stores.
  void setUp(int nD, int nE, int nI, int planes, bool withThetaReal);
  // Start shared by both drivers: checks the inputs (false: refused, nothing estimated),
  // sets the optimiser's settings of the road with delta, takes the weights from the mask,
  // clears the start of the mean motion and prefilters the second image for the run's warps.
  bool startEstimation(const char* who, double delta, const CImg<double>& UV0);
  // The values of the coefficient file `name`, read at the first call (see coefficientValues).
  const std::vector<double>& coefficientsOf(const std::string& name);
  // One level of any road: prepareLevel, the optimiser's run on the level's block (and mean
  // motion) with the banner and status lines, then the level's diagnostics.
  void solveLevel(int l);
  void optimiseLevel();
  void printLevelBanner() const;
  void writeLevelDiagnostics();
  // The level's weight acts: neither 0 nor not a number.
  bool priorWeighs() const;
  // Weight of the prior against the data term: the regularisation weight times the padded
  // frame's pixel count, so that the optimiser's direction for a weight is the one of a data
  // term summed (not averaged) over the frame.
  double priorWeight() const;
  // The mean motion's run of the level (roads that estimate it): L-BFGS on (U0, V0) alone,
  // in pixels, with the level's coefficients held (holdBasisField); UV is then the held
  // field plus the mean found.
  void optimiseMean();
  // That run on the field holdBasisField holds, from the current mean motion: UVmean and UV
  // become the mean found and the held field plus it; returns the mean's lowest cost.
  double fitHeldMean();
  // The same share for no motion at all, from the fit started at startMean; the mean found
  // goes to `fitted` when given. UV is left at no motion.
  double startGain(double fitted[2] = nullptr);
  // The share for the field that work->UVbasis holds, with MeanWeights set: the fit of
  // (U0, V0) from startMean against the cost at no mean motion; the mean found goes to
  // `fitted` when given. UV is left at the held field, the mean motion at 0.
  double heldFieldGain(double fitted[2] = nullptr);
  // The line "mean motion (U0, V0) = (…, …) pixels" of the mean motion in UVmean.
  void printMeanMotion() const;
  // startMean, startSettled and startSpread from the cross-correlation of I0 and I1 over the
  // mask, with a line on standard output that says where the run starts: at 0 without a
  // clear peak; where a uniform motion fitted from a clear peak removes more than half of the
  // cost of no motion (startGain), which settles that there is a mean motion, at that fit, or
  // at 0 where a uniform motion fitted from 0 reaches it too (the roads with a mean motion);
  // else, when the peak lies 2 pixels or more from no motion, at the centre of its spread
  // (the roads with a mean motion) or at the peak (the standard road), at 0 when nearer.
  void correlationStart();
  // The levels 1 to nEstim of the divergence-free and fractional roads, from the start, with
  // the mean motion.
  void runLevelsWithMean();
  // The levels without a mean motion, from the start, each of the first followed by the fit
  // of the uniform motion it lacks: returns how the run goes on (see solveFracDivFree).
  struct MeanEvidence;
  MeanEvidence runLevelsWithoutMean();
  // The uniform motion (over the input frame) of the field of the level just solved without
  // a mean motion plus the one it lacks, fitted from startMean; `gain` receives the share of
  // the mean's data term that the fit removes (heldFieldGain) and `cost` the data term
  // of the field with it. UV and the mean motion (0) are left as they were.
  void lackingMotion(double motion[2], double& gain, double& cost);
  // The first step, for the optimiser, that moves the field of level l by one pixel RMS in
  // the direction of steepest descent at the level's start (1 when there is no descent).
  double pixelStep(int l);
  static lbfgsfloatval_t _evaluateMean(void* instance, const lbfgsfloatval_t* x,
                                       lbfgsfloatval_t* g, const int n,
                                       const lbfgsfloatval_t step);
  // The regularisers with their weight given (the public forms pass gamma).
  double highOrderRegul(double weight, const double* x, double* g);
  double bandRidge(double weight, int lvl, const double* x, double* g);
  double fracGaussPrior(double weight, const double* x, double* g);

  // Work images of the cost evaluations, reused from one evaluation to the next
  // (defined with the level bookkeeping of the estimator unit).
  struct EvalWork;
  std::unique_ptr<EvalWork> work;
};

#endif
