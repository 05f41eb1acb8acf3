// Daubechies filter taps.
