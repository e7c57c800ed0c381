// The 2D rows of bench.sh: bench-sprite-scene against bench-raw-sprites.
#pragma once

#include <string>

#include "results_table.h"

namespace bench {

// Runs both programs alternately, compares one frame of each, and adds the
// rows to the table.
void AddSpriteRows(const std::string& binDirectory, const std::string& dataDirectory,
                   ResultsTable* table);

// With --only=sprites among the arguments, runs the 2D rows alone, prints
// their table and returns true.
bool RunOnlySpriteRows(int argc, char** argv, const std::string& binDirectory,
                       const std::string& dataDirectory);

}  // namespace bench
