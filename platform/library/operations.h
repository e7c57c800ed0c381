// The operations of shadekit.h as the library implements them, declared from
// the table of operations (operation_table.h) with the public operation's name
// and exact signature, without the checks that public_operations.cpp adds
// around each one: an implementation never checks that the library runs when
// the table says the operation needs it, and reports its failures with
// Fail(detail), which names the operation the wrapper is running.
#pragma once

#include "shadekit.h"

namespace shadekit::operations {

bool LibraryRunning();

#define SHADEKIT_OPERATION(Result, Name, WhenNotRunning, Parameters, Arguments) \
  Result Name Parameters;
#include "operation_table.h"
#undef SHADEKIT_OPERATION

// Draws the 2D draws waiting to be drawn together; the wrapper runs it
// before every operation but those that join the batch (DrawImage...).
void DrawBatchedImages();
// Whether 2D draws are waiting.
bool ImageBatchWaiting();

}  // namespace shadekit::operations
