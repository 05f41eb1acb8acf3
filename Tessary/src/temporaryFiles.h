// The checked writes of Tessary_io in progress, as other units of the library (internal to it)
// may need to abandon them.
#ifndef TESSARY_TEMPORARYFILES_H
#define TESSARY_TEMPORARYFILES_H

namespace tessary {

// Removes every temporary file of a checked write in progress or of an open result set, and
// puts back the earlier content of every file being rewritten in place, without allocating:
// for a signal handler that ends the process at once.
void abandonCheckedWrites();

}  // namespace tessary

#endif
