// The temporary files of the checked writes of Tessary_io, as other units of the library
// (internal to it) may need to remove them.
#ifndef TESSARY_TEMPORARYFILES_H
#define TESSARY_TEMPORARYFILES_H

namespace tessary {

// Removes every temporary file of a checked write in progress or of an open result set,
// without allocating: for a signal handler that ends the process at once.
void removeCheckedWriteTemporaries();

}  // namespace tessary

#endif
