#pragma once
// A private D-Bus with python3-dbusmock's logind on it, for tests of the sleep lock: nothing
// touches the machine's own system bus.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/wait_for.h"

namespace zel::test {

class LogindMock {
 public:
  struct Inhibitor {
    std::string what, who, why, mode;
  };

  // `withLogind` false: the bus alone, as on a machine without logind.
  explicit LogindMock(bool withLogind = true) {
    ChildOptions o;
    o.pipeOut = true;
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=1"},
        o);
    address_ = bus_->ReadLine(20);
    if (withLogind) StartLogind();
  }

  // Starts logind on the bus; true once it has registered its name.
  bool StartLogind() {
    if (address_.empty()) return false;
    ChildOptions m;
    m.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + address_};
    logind_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "logind"}, m);
    QDBusConnection c = Connection("zel-test-probe");
    registered_ = WaitFor(
        [&] { return c.interface()->isServiceRegistered("org.freedesktop.login1").value(); }, 30);
    return registered_;
  }

  const std::string& address() const { return address_; }
  // The bus runs, and logind on it when it was asked for.
  bool Up() const { return !address_.empty() && (!logind_ || registered_); }

  // A connection of this process to the bus under `name` (made per bus: Qt keeps connections
  // by name for the whole process).
  QDBusConnection Connection(const std::string& name) const {
    return QDBusConnection::connectToBus(QString::fromStdString(address_),
                                         QString::fromStdString(name + "@" + address_));
  }

  // The inhibitors logind holds now.
  std::vector<Inhibitor> Inhibitors() {
    std::vector<Inhibitor> out;
    QDBusMessage r = Connection("zel-test-probe").call(Manager("ListInhibitors"));
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return out;
    const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
      QString what, who, why, mode;
      uint uid = 0, pid = 0;
      arg.beginStructure();
      arg >> what >> who >> why >> mode >> uid >> pid;
      arg.endStructure();
      out.push_back({what.toStdString(), who.toStdString(), why.toStdString(), mode.toStdString()});
    }
    arg.endArray();
    return out;
  }

  // Asks logind to suspend (the mock only records it); true when the call was answered.
  bool Suspend() {
    QDBusMessage m = Manager("Suspend");
    m << false;
    return Connection("zel-test-probe").call(m).type() == QDBusMessage::ReplyMessage;
  }

  // How often `method` of the manager was called.
  int Calls(const std::string& method) {
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                    "org.freedesktop.DBus.Mock", "GetMethodCalls");
    m << QString::fromStdString(method);
    QDBusMessage r = Connection("zel-test-probe").call(m);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return -1;
    const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
    int n = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
      arg.beginStructure();
      qulonglong stamp = 0;
      QDBusVariant args;
      arg >> stamp;
      arg.beginArray();
      while (!arg.atEnd()) arg >> args;
      arg.endArray();
      arg.endStructure();
      ++n;
    }
    arg.endArray();
    return n;
  }

  // logind's PrepareForSleep(start): true before a sleep, false after the resume.
  bool PrepareForSleep(bool start) {
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                    "org.freedesktop.DBus.Mock", "EmitSignal");
    m << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
      << QStringLiteral("b") << QVariant::fromValue(QVariantList{QVariant(start)});
    return Connection("zel-test-probe").call(m).type() == QDBusMessage::ReplyMessage;
  }

 private:
  static QDBusMessage Manager(const char* method) {
    return QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", method);
  }

  std::unique_ptr<Child> bus_, logind_;
  std::string address_;
  bool registered_ = false;
};

}  // namespace zel::test
