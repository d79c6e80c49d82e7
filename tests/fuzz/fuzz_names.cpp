// The name files on any bytes: the same bytes as DIALNAME.DAT, SigName.DAT and SYSNAME.DAT.
// What must hold: every dial name is 20 bytes; the names read, written back, read the same.
#include <cstdint>
#include <string>

#include "core/data_files.h"
#include "core/text.h"
#include "device/dial_names.h"
#include "core/file_health.h"
#include "fuzz/fuzz_support.h"

using zel::fuzz::AsSaved;
using zel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::FileHealth::Instance().Reset();  // a new folder for every input
  const auto& dir = zel::fuzz::Scratch();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"DIALNAME.DAT", "SigName.DAT", "SYSNAME.DAT"}) zel::fuzz::WriteBytes(dir / name, bytes);

  zel::DeviceNames first;
  zel::ReadDialNames(dir, first);
  zel::ReadSigNames(dir, first);
  for (int k = 1; k <= zel::kDialCount; ++k) {
    Check(zel::ByteLen(first.DialNames[k]) == zel::kDialNameBytes, "dial name not 20 bytes");
    // A quote is saved full-width (two bytes): the name is fitted to its width again.
    first.DialNames[k] = zel::FitDialName(AsSaved(first.DialNames[k]));
  }
  for (auto& s : first.SigNames) s = AsSaved(s);
  Check(zel::WriteDialNames(dir, first).ok && zel::WriteSigNames(dir, first).ok, "names not written");
  zel::DeviceNames again;
  zel::ReadDialNames(dir, again);
  zel::ReadSigNames(dir, again);
  Check(again.DialNames == first.DialNames, "dial names read back different");
  Check(again.SigNames == first.SigNames, "signal names read back different");

  zel::Schedule sched;
  sched.Resize(99, 2);
  zel::LoadSystemNames(dir, sched);
  for (auto& n : sched.SystemName) n = AsSaved(n);
  Check(zel::SaveSystemNames(dir, sched).ok, "system names not written");
  zel::Schedule back;
  back.Resize(99, 2);
  zel::LoadSystemNames(dir, back);
  Check(back.SystemName == sched.SystemName, "system names read back different");
  return 0;
}
