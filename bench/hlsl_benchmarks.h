// The HLSL compiler's rows: compile time of the demo's shaders (assets/) and
// of a generated 2 000-line shader, and instruction slots against the demo's
// hand-written assembly.
#pragma once

#include "results_table.h"

namespace bench {

void AddHlslRows(ResultsTable* table);

}  // namespace bench
