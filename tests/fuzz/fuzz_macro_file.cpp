// A macro file (Macro<n>S.DAT) on any bytes. What must hold: the macro read from it, written
// back, reads as the same macro (description, and every step's device, signal, length,
// interval and comment), and the editor's labels of every step are built without a fault.
#include <cstdint>
#include <string>

#include "core/text.h"
#include "device/macro.h"
#include "core/file_health.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::FileHealth::Instance().Reset();  // a new folder for every input
  const auto& dir = zel::fuzz::Scratch();
  zel::fuzz::WriteBytes(dir / zel::MacroFileName(0, zel::kMacroStart),
                        std::string_view(reinterpret_cast<const char*>(data), size));
  zel::Macro first;
  zel::ReadMacroFile(dir, 0, zel::kMacroStart, first);
  // A repaired file's original is kept before anything writes over it.
  for (const zel::FileNotice& n : zel::FileHealth::Instance().TakeNotices())
    zel::fuzz::Check(n.kind != zel::FileNotice::Repaired ||
                         zel::fuzz::ReadBytes(dir / n.kept) ==
                             std::string_view(reinterpret_cast<const char*>(data), size),
                     "a repaired file's original was not kept");

  const zel::DeviceNames names;
  for (const zel::MacroStep& s : first.steps) {
    (void)zel::SignalLabel(s.StepSignal, names);
    (void)zel::DeviceLabel(s.StepDevice, names);
  }

  first.MacroDesc = zel::fuzz::AsSaved(first.MacroDesc);
  for (zel::MacroStep& s : first.steps) s.StepComment = zel::fuzz::AsSaved(s.StepComment);
  zel::fuzz::Check(zel::WriteMacroFile(dir, 0, zel::kMacroStart, first).ok, "macro file not written");
  zel::Macro again;
  zel::ReadMacroFile(dir, 0, zel::kMacroStart, again);
  zel::fuzz::Check(again == first, "written macro reads back different");
  return 0;
}
