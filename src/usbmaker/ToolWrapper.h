#pragma once
// The wrapper shape lives in the engine layer, where the local-boot wrappers
// (the ISO builder, the image mounters) can use it too; the stick wrappers
// keep including it by this name.
#include "engine/ToolWrapper.h"
