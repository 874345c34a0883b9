#pragma once

#include "protocol/request_frames.h"

// The requests the tool sends most, as frame fields.
namespace ph {

// The window's default data query (function 3, start 0, three registers).
FrameFields DataQueryFields(int address);
// The fields of a one-register read of a parameter at the address.
FrameFields ParameterReadFields(Request read, int address);

}  // namespace ph
