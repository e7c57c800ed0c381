// The post-effect rows of bench.sh: the example's frame (examples/
// post_effect.cpp, as bench-post-effect) against bench-raw-post-effect.
#pragma once

#include <string>

#include "results_table.h"

namespace bench {

// Runs both programs alternately, compares one frame of each, and adds the
// rows to the table.
void AddPostEffectRows(const std::string& binDirectory, const std::string& dataDirectory,
                       ResultsTable* table);

}  // namespace bench
