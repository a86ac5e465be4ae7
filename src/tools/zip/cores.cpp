/*
 * Passes on the core count from the platform's DOS layer.
 */
#include "tools/zip/cores.h"

#include "platform/dos/dos.h"

namespace tavrozip {

unsigned usableCores() { return dos::usableCores(); }

}  // namespace tavrozip
