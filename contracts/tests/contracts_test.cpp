// The contracts are fixed by the peers that already speak them: these tests
// hold the tables to the numbers and keys those peers use.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "contracts/add_in.h"
#include "contracts/commands.h"
#include "contracts/requests.h"
#include "contracts/st_interface.h"

namespace fewn::contracts {
namespace {

TEST(StInterfaceContract, ExchangesUseDistinctIdsBelowTheFixedMembersAndKnownRequests) {
  std::set<int32_t> ids;
  for (const auto& e : st_interface::kExchanges) {
    SCOPED_TRACE(std::string(e.request_key));
    EXPECT_TRUE(ids.insert(e.id).second) << "dispatch ID used twice: " << e.id;
    EXPECT_GT(e.id, st_interface::member::kVersion);
    EXPECT_LT(e.id, st_interface::member::kSetSTTimeouts);
    const Request* request = FindRequest(e.request_key);
    ASSERT_NE(request, nullptr);
    // A member with a side sends one wire argument more than it takes.
    EXPECT_EQ(request->wire_arguments, e.arguments + (e.side == st_interface::Side::None ? 0 : 1));
  }
  // 52 members: the exchanges and the six that do not exchange with Smalltalk
  // (Version, RequestNextEntry, RequestNextCommandEntry, GetStatus,
  // ResetStatus, SetSTTimeouts, Start), Version counted among the 52.
  EXPECT_EQ(ids.size() + 7, 52u);
  for (int32_t id : {st_interface::member::kRequestNextEntry, st_interface::member::kRequestNextCommandEntry,
                     st_interface::member::kGetStatus, st_interface::member::kResetStatus})
    EXPECT_FALSE(ids.contains(id)) << id;
}

TEST(StInterfaceContract, FixedIdsOfTheMembersTheHostAndAddInCallByNumber) {
  EXPECT_EQ(st_interface::member::kQueryExistenceClass, 2);
  EXPECT_EQ(st_interface::member::kLoadCode, 5);
  EXPECT_EQ(st_interface::member::kRequestNextEntry, 25);
  EXPECT_EQ(st_interface::member::kRequestCodeEnvironmentName, 33);
  EXPECT_EQ(st_interface::member::kRequestNextCommandEntry, 35);
  EXPECT_EQ(st_interface::member::kGetStatus, 36);
  EXPECT_EQ(st_interface::member::kSetSTTimeouts, 51);
  EXPECT_EQ(st_interface::member::kStart, 52);
  EXPECT_EQ(add_in::member::kRunBrowseImplementation, 0x60030000);
  EXPECT_EQ(add_in::member::kGetRegistryKey, 0x60030006);
}

TEST(RequestContract, KeysAreUniqueAndAnswerKeysBelongToTextAndListRequestsOnly) {
  std::set<std::string_view> keys;
  for (const Request& r : kRequests) {
    SCOPED_TRACE(std::string(r.key));
    EXPECT_TRUE(keys.insert(r.key).second);
    const bool answered_with_key = r.kind == AnswerKind::Text || r.kind == AnswerKind::List;
    EXPECT_EQ(r.answer_key.empty(), !answered_with_key);
  }
  EXPECT_EQ(FindRequest("NOSUCHKEY"), nullptr);
  EXPECT_EQ(std::size(command::kAll), 13u);
}

// The command table: each word once; an export's flags are the ones its
// word spells ("WITHMETHODS", ending in "WITHSTRUCTURE"), and a command that
// is no export has neither.
TEST(CommandContract, EachWordOnceWithTheFlagsItsWordSpells) {
  std::set<std::string_view> words;
  for (const command::Command& c : command::kCommands) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_TRUE(words.insert(c.word).second);
    EXPECT_EQ(command::FindCommand(c.word), &c);
    const bool export_word = c.word.starts_with("EXPORT");
    EXPECT_EQ(command::IsExport(c.kind), export_word);
    EXPECT_EQ(c.with_methods, export_word && c.word.find("WITHMETHODS") != std::string_view::npos);
    EXPECT_EQ(c.with_structure, export_word && c.word.ends_with("WITHSTRUCTURE"));
  }
  EXPECT_EQ(command::FindCommand("EXPORTCLASSES "), nullptr);
  EXPECT_EQ(command::FindCommand(""), nullptr);
}

}  // namespace
}  // namespace fewn::contracts
