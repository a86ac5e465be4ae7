// How many threads the zip tools may keep busy.
#pragma once

namespace tavrozip {

// The cores this process may run on: taskset and container limits count.
unsigned usableCores();

}  // namespace tavrozip
