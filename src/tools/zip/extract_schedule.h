// The second stage of an extraction: planned entries in chunks for the
// workers, and each entry concluded on the calling thread in archive order
// once its worker is through with it.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "tools/zip/extract_plan.h"

namespace tavrozip {

// Chunk bounds: neighbouring entries of one folder, a few dozen or a few
// megabytes at most. bounds[c] to bounds[c + 1] is chunk c.
std::vector<std::size_t> chunkBounds(const std::vector<PlannedEntry>& plan);

// work(i, worker) for every entry on up to `threads` workers (worker numbers
// from 0), conclude(i) here in order; on this thread alone, as worker 0,
// when threads is 1 or less.
void runInOrder(const std::vector<std::size_t>& bounds, unsigned threads,
                const std::function<void(std::size_t i, unsigned worker)>& work,
                const std::function<void(std::size_t i)>& conclude);

}  // namespace tavrozip
