// fewn-registry: reads and writes values of the settings store from the
// command line (for instance the integration server's timeouts).
//
//   fewn-registry get 'SOFTWARE\Corvane\Ferrowen' RoseRequestTimeout
//   fewn-registry set-dword 'SOFTWARE\Corvane\Ferrowen' RoseRequestTimeout 60000
//   fewn-registry set-text KEY NAME TEXT
//   fewn-registry delete KEY NAME
#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>

#include "platform/base/process.h"
#include "platform/registry/registry.h"

namespace {

int Report(const fewn::registry::Status& status) {
  if (status.ok()) return 0;
  std::cerr << "fewn-registry: " << status.message() << "\n";
  return status.code() == fewn::registry::Code::kNotFound ? 3 : 1;
}

}  // namespace

static int Main(int argc, char** argv) {
  using fewn::registry::Key;
  using fewn::registry::Status;
  std::string root, key_path, name, value;
  CLI::App app{"fewn-registry: read and write values of the settings store."};
  app.footer("The store's root is --root, else $FEWN_REGISTRY_ROOT, else /etc/ferrowen/registry.\n"
             "Exit status: 0 done, 1 failure, 2 bad command line, 3 no such key or value.");
  app.require_subcommand(1);
  app.add_option("--root", root, "Root directory of the store");
  auto add = [&](const char* command, const char* help, bool with_value) {
    CLI::App* sub = app.add_subcommand(command, help);
    sub->add_option("key", key_path, "Key path, names separated by backslashes")->required();
    sub->add_option("name", name, "Value name")->required();
    if (with_value) sub->add_option("value", value, "The value")->required();
    return sub;
  };
  CLI::App* get = add("get", "Print a value (DWORD in decimal, or text)", false);
  CLI::App* set_dword = add("set-dword", "Write a DWORD value, creating the key", true);
  CLI::App* set_text = add("set-text", "Write a text value, creating the key", true);
  CLI::App* remove = add("delete", "Remove a value", false);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  fewn::registry::Store store(root);
  Key key;
  if (get->parsed() || remove->parsed()) {
    if (Status s = store.Open(key_path, key); !s.ok()) return Report(s);
    if (remove->parsed()) return Report(key.DeleteValue(name));
    std::uint32_t dword = 0;
    Status s = key.ReadDword(name, dword);
    if (s.ok()) {
      std::cout << dword << "\n";
      return 0;
    }
    if (s.code() != fewn::registry::Code::kWrongType) return Report(s);
    std::string text;
    if (Status t = key.ReadText(name, text); !t.ok()) return Report(t);
    std::cout << text << "\n";
    return 0;
  }
  std::uint32_t dword = 0;
  if (set_dword->parsed()) {
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), dword);
    if (ec != std::errc() || end != value.data() + value.size()) {
      std::cerr << "fewn-registry: \"" << value << "\" is not a DWORD (0 to 4294967295)\n";
      return 2;
    }
  }
  if (Status s = store.Create(key_path, key); !s.ok()) return Report(s);
  if (set_text->parsed()) return Report(key.WriteText(name, value));
  return Report(key.WriteDword(name, dword));
}

int main(int argc, char** argv) {
  return fewn::RunMain("fewn-registry", [&] { return Main(argc, argv); });
}
