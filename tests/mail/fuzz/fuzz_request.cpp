// ParseMailRequest on any body: a refusal changes nothing, a registration adds one reservation
// (or none, when its weekday mask named no day and the alignment emptied it), within a bound of
// time.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/data_files.h"
#include "core/schedule.h"
#include "core/time_calc.h"
#include "fuzz/fuzz_support.h"
#include "mail/mail_request.h"

namespace {

int Occupied(const zel::Schedule& s) {
  int n = 0;
  for (int sys = 0; sys <= s.SysMax; ++sys)
    for (int p = 1; p <= s.PgmMax; ++p) n += s.at(sys, p).PgmCount != 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/zel-fuzz.XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  zel::Schedule s;
  s.Resize(2, 3);
  s.NowDT = 20240228120000;
  s.at(1, 1).PgmStart = 20240301190000;
  s.at(1, 1).PgmEnd = 20240301200000;
  s.at(1, 1).PgmCount = 2;
  s.at(1, 1).PgmWeek = {0, 0, 0, 0, 0, 0, 1, 0};
  zel::CalcWindow(s, 1, 1);
  const zel::Schedule before = s;
  const std::string body(reinterpret_cast<const char*>(data), size);
  zel::MailRequestResult r;
  zel::PgmSaver saver;
  zel::fuzz::WithinCpuMs(100, "parsing the request",
                         [&] { r = zel::ParseMailRequest(s, dir, saver, body); });
  const bool ng = r.reply.rfind("NG", 0) == 0;
  if (ng == r.registered) std::abort();
  if (!r.registered) {
    if (s.pgms != before.pgms) std::abort();
  } else {
    // One more reservation, unless its weekday line named no day (the reply's marks are all
    // "－") and the alignment emptied it.
    const int added = Occupied(s) - Occupied(before);
    size_t p = 0;
    for (int line = 0; line < 4; ++line) p = r.reply.find("\r\n", p) + 2;
    const std::string marks = r.reply.substr(p, r.reply.find("\r\n", p) - p);
    const bool noDay = marks == "－－－－－－－";
    if (!(added == 1 || (added == 0 && noDay))) std::abort();
  }
  return 0;
}
