// The one place where the image library is configured and included.
//
// Every CImg member is an inline template: two translation units that disagreed
// on a cimg_* macro would still link, and the linker would keep one body at
// random. Every unit that uses CImg therefore includes this header, never
// <CImg.h> directly.
#ifndef WAVFLOW_CIMG_CONFIG_H
#define WAVFLOW_CIMG_CONFIG_H

#define cimg_display 1               // X11 windows for -disp
#define cimg_use_fftw3               // every FFT through FFTW, in double precision
#define cimg_use_fftw3_singlethread  // one thread; also much faster on small transforms
#define cimg_verbosity 1             // exception reports on the console, never a dialog window
#define cimg_use_png                 // PNG through libpng: no external process, no temp files
#include <CImg.h>

// X11 defines these as macros; they collide with ordinary identifiers.
#ifdef None
#undef None
#endif
#ifdef Success
#undef Success
#endif
#ifdef Status
#undef Status
#endif
#ifdef Bool
#undef Bool
#endif
#ifdef True
#undef True
#endif
#ifdef False
#undef False
#endif
#ifdef Complex
#undef Complex
#endif

#include <cstring>

// True when an exception of the image library reports an image it could not allocate: memory
// ran out, which the programs report as such (kExitOutOfMemory).
inline bool isOutOfMemory(const cimg_library::CImgException& e) {
  // The library's allocations throw this kind; the message alone is not enough, since a read
  // error quotes the file's own words, which may say anything.
  return dynamic_cast<const cimg_library::CImgInstanceException*>(&e) != nullptr &&
         std::strstr(e.what(), "Failed to allocate memory") != nullptr;
}

#endif
