/*
 * Routes the overlap check to the caller's hook or CheckOverlap, and saving to the shared saver.
 */
#include "editing/edit_context.h"

#include "core/data_files.h"
#include "core/overlap.h"

namespace zel {

void EditContext::CheckOverlapOf(int sys, int pgm) const {
  if (checkOverlap)
    checkOverlap(sys, pgm);
  else
    CheckOverlap(sched, ui, sys, pgm);
}

void EditContext::Save() const { saver.SaveOrWarn(dir, sched, ui); }

}  // namespace zel
