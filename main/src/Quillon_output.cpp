// Results of a run: the estimated field written in the input frame, and its comparison with
// a ground truth (end-point and angular errors, the result log, the result windows).
#include "Quillon.h"
#include "Tessary_fieldOp.h"
#include "Tessary_io.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// ---- output and comparison ----

namespace {

// The result log, in the working directory: one line per run with a ground truth.
const char* const kResultLog = "logResults.txt";

// Margin left out of the comparison on every side of the padded frame when there is no mask.
constexpr int kExcludeMargin = 30;

// Writes field to each file (format by extension), every one even when another fails, and puts
// them in place together; a file that cannot be written is an error of the image library's
// kind, so that the run stops with the report naming every such file.
void saveOrThrow(const std::vector<std::string>& files, const CImg<double>& field) {
  std::string failed;
  const auto fail = [&failed](const std::string& file) {
    failed += (failed.empty() ? "'" : ", '") + file + "'";
  };
  ResultFileSet set;
  for (const std::string& file : files)
    if (saveMotion(file.c_str(), field) != 0) fail(file);
  for (const std::string& file : set.commit()) fail(file);
  if (!failed.empty())
    throw cimg_library::CImgIOException("output(): cannot write the field file %s.",
                                        failed.c_str());
}

// Mean of err over the comparison region: weighted by mask when there is one (the sum of its
// weights, so padding does not count), else the frame less a margin of kExcludeMargin pixels,
// or the whole frame when no pixel lies between the margins. Restricts err in place as the
// object keeps it: multiplied by the mask, or cropped to the region.
double regionMean(CImg<double>& err, const CImg<double>& mask) {
  if (!mask.is_empty()) {
    err.mul(mask);
    const double weight = mask.sum();
    return weight > 0 ? err.sum() / weight : err.mean();
  }
  const int W = err.width(), H = err.height();
  if (W > 2 * kExcludeMargin && H > 2 * kExcludeMargin)
    err.crop(kExcludeMargin, kExcludeMargin, W - 1 - kExcludeMargin, H - 1 - kExcludeMargin);
  return err.mean();
}

}  // namespace

void WavOpticalFlow::output(std::string outDir, int Ox, int Oy, int dimx, int dimy) {
  // The input frame's window of the padded estimate; parts beyond the estimate are 0.
  constexpr int kZeroBorder = 0;
  const CImg<double> UVout =
      UV.get_crop(Ox, Oy, 0, 0, Ox + dimx - 1, Oy + dimy - 1, 1, UV.spectrum() - 1, kZeroBorder);
  saveOrThrow({outDir + "UV.inr", outDir + "UV.motion"}, UVout);
}

void WavOpticalFlow::compare(CImg<double>& trueField, bool disp) {
  std::cout << "*******************" << std::endl;
  std::cout << "  Comparison !" << std::endl;
  std::cout << "*******************" << std::endl;

  const CImg<double> U = UV.get_shared_slice(0), V = UV.get_shared_slice(1);
  const CImg<double> Ut = trueField.get_shared_slice(0), Vt = trueField.get_shared_slice(1);

  if (disp) {
    CImgList<double> shown(Ut, U, Vt, V);
    if (!Mask.is_empty()) {
      shown[1].mul(Mask);
      shown[3].mul(Mask);
    }
    shown.display("compare: U truth, U estim, V truth, V estim");
    divFFT(UV).display("div UV");
    curlFFT(UV).display("curl UV");
  }

  errEndPoint.assign(UV.width(), UV.height(), 1, 1);
  errBarron.assign(UV.width(), UV.height(), 1, 1);
  cimg_forXY(errEndPoint, x, y) {
    const double u = U(x, y), v = V(x, y), ut = Ut(x, y), vt = Vt(x, y);
    errEndPoint(x, y) = (ut - u) * (ut - u) + (vt - v) * (vt - v);
    // Angle between the space-time vectors (u, v, 1) and (ut, vt, 1); the cosine may round
    // past ±1 when they nearly coincide.
    const double N = (u * ut + 1) + v * vt;
    const double D = std::sqrt((u * u + 1) + v * v) * std::sqrt((ut * ut + 1) + vt * vt);
    errBarron(x, y) = std::acos(std::clamp(N / D, -1.0, 1.0)) * 180 / M_PI;
  }

  const double err = regionMean(errEndPoint, Mask);
  const double errB = regionMean(errBarron, Mask);
  errEndPoint.sqrt();

  std::cout << "-->>> error: " << std::sqrt(err) << " .. " << errB << std::endl;

  // One write per line: runs appending at once never mix their lines. A log that cannot take
  // the line is an output that cannot be written (the field files are already written).
  std::ostringstream line;
  line << wav.get_nMoments() << "\t" << nDecomp << "\t" << nEstim << "\t" << sigma << "\t"
       << regul << "\t" << alpha << "\t" << std::sqrt(err) << "\t" << errB << "\n";
  if (!appendLine(kResultLog, line.str()))
    throw cimg_library::CImgIOException("compare(): cannot append the comparison to '%s'.",
                                        kResultLog);

  if (disp) {
    errEndPoint.display("Vector norm error on  UV");
    errBarron.display("Barron error on  UV");
  }
}

// ---- end of output and comparison ----
