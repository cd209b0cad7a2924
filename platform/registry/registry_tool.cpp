// fewn-registry: reads and writes values of the settings store from the
// command line (for instance the integration server's timeouts).
//
//   fewn-registry get 'SOFTWARE\Corvane\Ferrowen' RoseRequestTimeout
//   fewn-registry set-dword 'SOFTWARE\Corvane\Ferrowen' RoseRequestTimeout 60000
//   fewn-registry delete KEY NAME
//
// KEY is one of the system's own keys (contracts/settings.h), written with
// or without the hive (HKEY_LOCAL_MACHINE\ or HKLM\); any other key is
// refused with the list of keys, and a write to a value name the key does
// not use is refused with the list of its values, so that a misspelt name
// is not stored where nothing reads it.
#include <charconv>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "contracts/settings.h"
#include "platform/base/command_line.h"
#include "platform/base/process.h"
#include "platform/registry/registry.h"

namespace {

namespace settings = fewn::contracts::settings;

int Report(const fewn::registry::Status& status) {
  if (status.ok()) return 0;
  std::cerr << "fewn-registry: error: " << status.message() << "\n";
  return status.code() == fewn::registry::Code::kNotFound ? 3 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The key of ours that `path` names, with or without the hive; null for any
// other.
const settings::KnownKey* FindKnownKey(std::string_view path) {
  for (std::string_view hive : {settings::kHive, settings::kHiveShort})
    if (path.size() > hive.size() && path[hive.size()] == '\\' && SameText(path.substr(0, hive.size()), hive))
      path.remove_prefix(hive.size() + 1);
  for (const auto& key : settings::kKnownKeys)
    if (SameText(path, key.path)) return &key;
  return nullptr;
}

const settings::DwordValue* FindValue(const settings::KnownKey& key, std::string_view name) {
  for (std::size_t i = 0; i < key.value_count; ++i)
    if (SameText(key.values[i].name, name)) return &key.values[i];
  return nullptr;
}

// "HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Ferrowen: RoseRequestTimeout (DWORD,
// default 40000), ..." for every key, one line each.
std::string KeyList() {
  std::ostringstream text;
  for (const auto& key : settings::kKnownKeys) {
    text << "  " << settings::kHive << "\\" << key.path << ":";
    for (std::size_t i = 0; i < key.value_count; ++i)
      text << (i == 0 ? " " : ", ") << key.values[i].name << " (DWORD, default "
           << key.values[i].default_value << ")";
    text << "\n";
  }
  return text.str();
}

}  // namespace

static int Main(int argc, char** argv) {
  using fewn::registry::Key;
  using fewn::registry::Status;
  std::string root, key_path, name, value;
  CLI::App app{"fewn-registry: read and write values of the settings store.", "fewn-registry"};
  app.footer("KEY is one of these (the hive in front may be left out; quote the backslashes):\n" + KeyList() +
             "A value that is missing from the key is given its default by the integration server.\n"
             "The store's root is --root, else $FEWN_REGISTRY_ROOT, else /etc/ferrowen/registry.\n"
             "Exit status: 0 done, 1 failure, 2 bad command line (or a key or value that is not ours),\n"
             "3 no such key or value, 70 a fault of fewn-registry itself.");
  app.require_subcommand(1);
  fewn::cli::AddVersionFlag(app, "fewn-registry");
  app.add_option("--root", root, "Root directory of the store");
  auto add = [&](const char* command, const char* help, bool with_value) {
    CLI::App* sub = app.add_subcommand(command, help);
    sub->add_option("key", key_path, "Key path, names separated by backslashes")->required();
    sub->add_option("name", name, "Value name")->required();
    if (with_value) sub->add_option("value", value, "The value")->required();
    return sub;
  };
  CLI::App* get = add("get", "Print a value (a DWORD in decimal)", false);
  CLI::App* set_dword = add("set-dword", "Write a DWORD value, creating the key", true);
  CLI::App* remove = add("delete", "Remove a value", false);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return fewn::cli::ReportParseError(app, e, "fewn-registry", std::cout, std::cerr);
  }

  const settings::KnownKey* known = FindKnownKey(key_path);
  if (!known) {
    std::cerr << "fewn-registry: error: \"" << key_path
              << "\" is not a settings key of Ferrowen; the keys are:\n"
              << KeyList();
    return fewn::cli::kUsageExit;
  }
  // A value that is not ours is a bad command line for every command, as
  // for the keys: a typing error must not read as "not set".
  const settings::DwordValue* known_value = FindValue(*known, name);
  if (!known_value) {
    std::cerr << "fewn-registry: error: the key " << known->path << " has no value \"" << name
              << "\"; its values are:\n"
              << KeyList();
    return fewn::cli::kUsageExit;
  }

  fewn::registry::Store store(root);
  Key key;
  if (get->parsed() || remove->parsed()) {
    Status s = store.Open(key_path, key);
    std::uint32_t dword = 0;
    if (s.ok() && remove->parsed()) return Report(key.DeleteValue(name));
    if (s.ok()) s = key.ReadDword(name, dword);
    if (s.ok()) {
      std::cout << dword << "\n";
      return 0;
    }
    if (s.code() == fewn::registry::Code::kNotFound && get->parsed())
      s = fewn::registry::Status(s.code(), s.message() + " (the integration server uses its default, " +
                                               std::to_string(known_value->default_value) + ")");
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
      std::cerr << "fewn-registry: error: \"" << value << "\" is not a DWORD (0 to 4294967295)\n";
      return 2;
    }
  }
  if (Status s = store.Create(key_path, key); !s.ok()) return Report(s);
  return Report(key.WriteDword(name, dword));
}

int main(int argc, char** argv) {
  return fewn::RunMain("fewn-registry", [&] { return Main(argc, argv); });
}
