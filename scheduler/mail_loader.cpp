#include "scheduler/mail_loader.h"

#include <dlfcn.h>

namespace zel {

std::unique_ptr<MailModule> LoadMailModule(const std::string& folder, const MailModuleArgs& args,
                                           std::string* why) {
  const std::string path = folder + "/" + kMailModuleFile;
  // Every symbol bound now: a module that does not fit fails here, not at its first call. It is
  // never unloaded (its worker and its Qt classes live until the program ends).
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = ::dlerror();
    *why = e ? e : path;
    return nullptr;
  }
  auto create = reinterpret_cast<MailModuleFactory>(::dlsym(handle, kMailModuleFactory));
  if (!create) {
    *why = path + ": " + kMailModuleFactory + " missing";
    return nullptr;
  }
  std::string refused;
  std::unique_ptr<MailModule> m(create(kMailModuleVersion, &args, &refused));
  if (!m) *why = path + ": " + refused;
  return m;
}

}  // namespace zel
