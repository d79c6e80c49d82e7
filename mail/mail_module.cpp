/*
 * Wraps the mail service in a module object that is created through one exported factory function.
 * The host passes a version and a set of pointers, then drives the service through the MailModule
 * interface, whose calls are forwarded one to one.
 */
#include "mail/mail_module.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "mail/mail_dialog.h"
#include "mail/mail_service.h"

namespace zel {
namespace {

class ServiceModule final : public MailModule {
 public:
  // Dereferences the pointers unchecked, so zel_mail_module_create has to test them first.
  ServiceModule(const MailModuleArgs& a, MailOptions opts)
      : service_(a.dir, *a.saver, *a.clock, *a.sched, *a.rireki, a.showRegistered, std::move(opts)) {}

  MailTickSettings Settings() const override { return service_.Settings(); }
  bool SendPendingMail() override { return service_.SendPendingMail(); }
  bool MailQuietAhead(int minutes) override { return service_.MailQuietAhead(minutes); }
  void PollMailbox() override { service_.PollMailbox(); }
  bool Busy() const override { return service_.Busy(); }
  void BetweenPasses() override { service_.BetweenPasses(); }

  void SendStartNotice(const std::string& comment) override { service_.SendStartNotice(comment); }
  void SendMissedNotice(const Schedule& sched, int sys, const Pgm& g, int times,
                        const std::string& why) override {
    service_.SendMissedNotice(sched, sys, g, times, why);
  }
  void SendRecordingNotice(const Schedule& sched, int sys, int pgm, const std::string& mark,
                           const std::string& body) override {
    service_.SendRecordingNotice(sched, sys, pgm, mark, body);
  }

  void Shutdown() override { service_.Shutdown(); }
  void OpenSettings(Ui& ui, QWidget* parent) override { OpenMailDialog(service_, ui, parent); }

 private:
  MailService service_;
};

}  // namespace
}  // namespace zel

// C linkage keeps the symbol name unmangled and default visibility exports it, so it can be looked
// up by name in a loaded library. The caller receives a newly allocated object; on nullptr, the
// reason is in why if a string was passed.
extern "C" __attribute__((visibility("default"))) zel::MailModule* zel_mail_module_create(
    int version, const zel::MailModuleArgs* args, std::string* why) {
  using namespace zel;
  // Tested before args is touched, because its layout can be relied on only when both sides agree
  // on the version.
  if (version != kMailModuleVersion) {
    if (why)
      *why = "version " + std::to_string(version) + " asked, " +
             std::to_string(kMailModuleVersion) + " built";
    return nullptr;
  }
  if (!args || !args->saver || !args->clock || !args->sched || !args->rireki) {
    if (why) *why = "incomplete arguments";
    return nullptr;
  }
  // No exception may cross the C boundary, so a failing constructor becomes nullptr and a reason.
  try {
    MailOptions opts;
    opts.at = args->at;
    return new ServiceModule(*args, std::move(opts));
  } catch (const std::exception& e) {
    if (why) *why = e.what();
  } catch (...) {
    if (why) *why = "unknown exception";
  }
  return nullptr;
}
