// Hooks through which tests reach moments inside the library's work that no input can pick.
// The programs never set them: each is null, and the work goes on as if it were absent.
#ifndef TESSARY_TESTHOOKS_H
#define TESSARY_TESTHOOKS_H

namespace tessary::testHooks {

// Called by ResultFileSet::commit between two renames of a set (with the cleaned signals
// held), so that a test can send a signal exactly there.
extern void (*betweenRenames)();

}  // namespace tessary::testHooks

#endif
