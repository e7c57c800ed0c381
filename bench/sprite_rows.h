// The 2D rows of bench.sh: bench-sprite-scene against bench-raw-sprites.
#pragma once

#include <string>

#include "results_table.h"

namespace bench {

// Runs both programs alternately, compares one frame of each, and adds the
// rows to the table.
void AddSpriteRows(const std::string& binDirectory, const std::string& dataDirectory,
                   ResultsTable* table);

}  // namespace bench
