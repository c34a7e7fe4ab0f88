#pragma once
// The update checker's web (WinINet, 10 s time-outs) and file-system seams.
// Windows only.
#include <memory>

#include "online/UpdateClass.h"

namespace kv {

std::unique_ptr<IUpdateWeb> MakeUpdateWeb();
std::unique_ptr<IUpdateFiles> MakeUpdateFiles();

}  // namespace kv
