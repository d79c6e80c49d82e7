/*
 * Keeps one process-wide list of the living SystemHold objects, entered in the constructor and
 * left in the destructor, so a query asks each of them and a system stays held until the last
 * holder lets go.
 */
#include "core/system_holds.h"

#include <algorithm>
#include <vector>

namespace zel {

namespace {

// The user-interface thread alone opens dialogs and runs passes.
std::vector<const SystemHold*>& Open() {
  static std::vector<const SystemHold*> open;
  return open;
}

}  // namespace

SystemHold::SystemHold() { Open().push_back(this); }

SystemHold::~SystemHold() { std::erase(Open(), this); }

void SystemHold::Add(int sys) {
  // The set makes a repeated system harmless.
  if (sys >= 0) systems_.insert(sys);
}

void SystemHold::AddAll() { all_ = true; }

void SystemHold::Release() {
  systems_.clear();
  all_ = false;
}

bool SystemHolds::Held(int sys) {
  return std::any_of(Open().begin(), Open().end(), [sys](const SystemHold* h) { return h->Holds(sys); });
}

bool SystemHolds::AnyHeld() {
  return std::any_of(Open().begin(), Open().end(),
                     [](const SystemHold* h) { return !h->Empty(); });
}

}  // namespace zel
