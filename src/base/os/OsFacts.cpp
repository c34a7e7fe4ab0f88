#include "base/os/OsFacts.h"

#include <mutex>

namespace kv {
namespace {

std::mutex g_mutex;
std::unique_ptr<OsFacts> g_facts;

}  // namespace

const OsFacts& Os() {
    std::lock_guard lock(g_mutex);
    if (!g_facts) g_facts = MakeSystemOsFacts();
    return *g_facts;
}

void SetOsFacts(std::unique_ptr<OsFacts> facts) {
    std::lock_guard lock(g_mutex);
    g_facts = std::move(facts);
}

std::unique_ptr<OsFacts> ExchangeOsFacts(std::unique_ptr<OsFacts> facts) {
    std::lock_guard lock(g_mutex);
    std::swap(g_facts, facts);
    return facts;
}

#ifndef _WIN32
// The native build has no Windows to ask: it runs on plain defaults.
std::unique_ptr<OsFacts> MakeSystemOsFacts() { return std::make_unique<FixedOsFacts>(); }
#endif

}  // namespace kv
