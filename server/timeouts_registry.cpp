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
  void WriteDword(std::string_view name, uint32_t value) override {
    if (const auto status = key_.WriteDword(name, value); !status.ok())
      std::cerr << "QUILLON: cannot write " << name << " under " << key_.path() << ": " << status.message() << "\n";
  }

 private:
  registry::Key key_;
};

}  // namespace

std::unique_ptr<TimeoutKey> OpenTimeoutKey(std::string_view add_in_key) {
  registry::Key key;
  if (!registry::Store().Open(std::string(kCorvaneKey) + std::string(add_in_key), key).ok()) return nullptr;
  return std::make_unique<RegistryTimeoutKey>(std::move(key));
}

}  // namespace fewn::server
