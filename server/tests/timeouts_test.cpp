#include "server/timeouts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace fewn::server {
namespace {

class MapKey : public TimeoutKey {
 public:
  std::optional<uint32_t> ReadDword(std::string_view name) override {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void WriteDefault(std::string_view name, uint32_t value) override { values[std::string(name)] = value; }
  std::map<std::string, uint32_t> values;
};

TEST(TimeoutsTest, WithoutAKeyTheDefaultsApply) {
  const Timeouts t = ReadTimeouts(nullptr);
  EXPECT_EQ(t.request_ms, 40000);
  EXPECT_EQ(t.transaction_ms, 3000);
  EXPECT_EQ(t.st_client_ms, 10000);
  EXPECT_EQ(t.st_reply_client_ms, 10000);
}

TEST(TimeoutsTest, MissingValuesAreWrittenWithTheirDefaultsAndSmallOnesRaised) {
  MapKey key;
  key.values = {{"RoseRequestTimeout", 200}, {"STClientTimeout", 500}};
  const Timeouts t = ReadTimeouts(&key);
  EXPECT_EQ(t.request_ms, 1000);
  EXPECT_EQ(t.transaction_ms, 3000);
  EXPECT_EQ(t.st_client_ms, 500);  // sent to Smalltalk as it is
  EXPECT_EQ(t.st_reply_client_ms, 10000);
  const std::map<std::string, uint32_t> written = {{"RoseRequestTimeout", 200},
                                                   {"RoseTransactionTimeout", 3000},
                                                   {"STClientTimeout", 500},
                                                   {"STReplyClientTimeout", 10000}};
  EXPECT_EQ(key.values, written);
}

}  // namespace
}  // namespace fewn::server
