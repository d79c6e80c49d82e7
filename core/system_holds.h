#pragma once
// Which systems the open dialogs hold. A held system's starts, ends and roll-forwards wait until
// no dialog holds it any more; every other system runs on time. A dialog keeps a SystemHold for
// as long as it is open and says in it what it may change.

#include <set>

namespace zel {

class SystemHold {
 public:
  SystemHold();
  ~SystemHold();
  SystemHold(const SystemHold&) = delete;
  SystemHold& operator=(const SystemHold&) = delete;

  // Holds `sys` from now on (a negative number holds nothing).
  void Add(int sys);
  // Holds every system (an unsaved change that touches them all).
  void AddAll();
  // Holds nothing again.
  void Release();
  bool Holds(int sys) const { return all_ || systems_.count(sys) != 0; }
  bool HoldsAll() const { return all_; }
  bool Empty() const { return !all_ && systems_.empty(); }

 private:
  std::set<int> systems_;
  bool all_ = false;
};

// The holds of every open dialog.
struct SystemHolds {
  static bool Held(int sys);
  static bool AnyHeld();
};

}  // namespace zel
