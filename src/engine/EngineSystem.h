#pragma once
// The real system behind the engine's seams (Windows builds only): the ANSI
// code page for progress texts, the Network List Manager and the internet
// probe. The configuration comes from the program's wiring.
#include <memory>

#include "engine/EngineSeams.h"
#include "engine/Progress.h"

namespace kv {

ProgressTextCodec SystemProgressTextCodec();
// Queried on the work thread: COM is initialised there on first use and the
// Network List Manager is created then (absent before Windows Vista: the
// system's connection state is used alone).
std::unique_ptr<INetworkInfo> MakeSystemNetworkInfo();
// Asks the probe address over HTTP on a thread of its own.
std::unique_ptr<IInternetProbe> MakeInternetProbe();

}  // namespace kv
