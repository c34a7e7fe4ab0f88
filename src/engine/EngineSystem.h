#pragma once
// The real system behind the engine's seams (Windows builds only): the ANSI
// code page for progress texts, the Network List Manager, the internet probe
// and TAppConfig as the engine's configuration.
#include <memory>

#include "engine/EngineSeams.h"
#include "engine/Progress.h"

namespace kv {

class TAppConfig;

ProgressTextCodec SystemProgressTextCodec();
// Queried on the work thread: COM is initialised there on first use and the
// Network List Manager is created then (absent before Windows Vista: the
// system's connection state is used alone).
std::unique_ptr<INetworkInfo> MakeSystemNetworkInfo();
// Asks the probe address over HTTP on a thread of its own.
std::unique_ptr<IInternetProbe> MakeInternetProbe();
// The configuration must outlive the engine.
std::unique_ptr<IEngineConfig> MakeEngineConfig(TAppConfig& config);

}  // namespace kv
