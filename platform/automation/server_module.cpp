#include "platform/automation/server_module.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fewn::automation {
namespace {

class FunctionFactory : public ClassFactory {
 public:
  explicit FunctionFactory(DispatchRef (*create)()) : create_(create) {}
  DispatchRef CreateInstance() override { return create_(); }

 private:
  DispatchRef (*create_)();
};

}  // namespace

int RegisterServerClasses(const char* module_path, std::span<const ServerClass> classes) {
  const auto registry = ClassRegistry::Default();
  std::error_code ec;
  const auto path = std::filesystem::absolute(module_path, ec);
  for (const auto& c : classes) {
    ClassEntry entry{std::string(c.class_id), std::string(c.prog_id), ServerKind::InProcess,
                     ec ? std::filesystem::path(module_path) : path, c.threading};
    if (const Status registered = registry.Register(entry); !registered.ok()) {
      std::cerr << "Cannot register " << c.prog_id << ": " << registered.message() << "\n";
      return kServerFailed;
    }
  }
  return kServerOk;
}

int UnregisterServerClasses(std::span<const ServerClass> classes) {
  const auto registry = ClassRegistry::Default();
  int result = kServerOk;
  for (const auto& c : classes) {
    if (const Status removed = registry.Unregister(c.class_id); !removed.ok()) {
      std::cerr << "Cannot unregister " << c.prog_id << ": " << removed.message() << "\n";
      result = kServerFailed;
    }
  }
  return result;
}

ClassFactory* ServerClassFactory(const char* class_id, std::span<const ServerClass> classes) {
  // One factory per class entry of each library, alive as long as the
  // process. Keyed by the entry, not by the class ID: two libraries in one
  // process may serve the same class ID (a product and its test build), and
  // each must get its own factory.
  static std::mutex mutex;
  static std::map<const ServerClass*, std::unique_ptr<FunctionFactory>> factories;
  const std::string_view wanted = class_id ? class_id : "";
  for (const auto& c : classes) {
    if (c.class_id != wanted) continue;
    std::lock_guard lock(mutex);
    auto& slot = factories[&c];
    if (!slot) slot = std::make_unique<FunctionFactory>(c.create);
    return slot.get();
  }
  return nullptr;
}

}  // namespace fewn::automation
