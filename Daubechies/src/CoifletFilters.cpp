// Coiflet filter taps.
