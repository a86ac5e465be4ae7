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

// work(i, worker) for every entry on the pool's workers (numbered from 0; at
// most `most` of them, 0: one per core), conclude(i) here in order; on this
// thread alone, as worker 0, when one worker is all there is.
void runInOrder(const std::vector<std::size_t>& bounds, unsigned most,
                const std::function<void(std::size_t i, unsigned worker)>& work,
                const std::function<void(std::size_t i)>& conclude);

}  // namespace tavrozip
