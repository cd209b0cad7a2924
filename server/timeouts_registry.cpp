// The timeout key in the machine-wide settings store.
#include <iostream>

#include "platform/registry/registry.h"
#include "server/timeouts.h"

namespace fewn::server {
namespace {

class RegistryTimeoutKey : public TimeoutKey {
 public:
  explicit RegistryTimeoutKey(registry::Key key) : key_(std::move(key)) {}

  std::optional<uint32_t> ReadDword(std::string_view name) override {
    uint32_t value = 0;
    if (!key_.ReadDword(name, value).ok()) return std::nullopt;
    return value;
  }
  // A key this user may not change keeps using the defaults without a word
  // (the normal case for a machine-wide key and an ordinary user); any other
  // failure to write is reported.
  void WriteDefault(std::string_view name, uint32_t value) override {
    const auto status = key_.WriteDefaultDword(name, value);
    if (!status.ok() && status.code() != registry::Code::kDenied)
      std::cerr << "QUILLON: cannot write " << name << " under " << key_.path() << ": " << status.message()
                << "\n";
  }

 private:
  registry::Key key_;
};

}  // namespace

std::unique_ptr<TimeoutKey> OpenTimeoutKey(std::string_view add_in_key) {
  registry::Key key;
  const registry::Status opened = registry::Store().Open(std::string(kCorvaneKey) + std::string(add_in_key), key);
  // A missing key is the usual case; a store refused (one that others may
  // change) is said, as its timeouts are then not used.
  if (!opened.ok() && opened.code() != registry::Code::kNotFound)
    std::cerr << "QUILLON: the timeouts keep their defaults: " << opened.message() << "\n";
  if (!opened.ok()) return nullptr;
  return std::make_unique<RegistryTimeoutKey>(std::move(key));
}

}  // namespace fewn::server
