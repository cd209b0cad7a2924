/*
 * Drives a Session by hand, with no real peer: a test passes framed messages to OnExecute, whose
 * result tells whether the transaction is accepted, and then calls DeliverDue, which hands the
 * queued answers and commands to a recording FakeRose. Nothing is recorded until DeliverDue runs,
 * so the order of those two calls matters in every delivery check. Where timing counts, the test
 * passes its own clock value and never has to wait. Buffer files, code files and saved images live
 * in a temporary directory made for each test. The script line parser is tested at the end without
 * a session.
 */
#include "smalltalk/session.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/base/buffer_file.h"
#include "smalltalk/command_line.h"

namespace fewn::smalltalk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One call to FakeRose::Send, kept with its arguments so that a test can check the timeout and the
// request id as well as the bytes.
struct Sent {
  std::string data;
  std::chrono::milliseconds timeout;
  // 0 stands for a message that answers no numbered request.
  std::uint16_t request = 0;
};

// Stands in for the receiving end. It records a message before it answers, so a message it refuses
// is found in sent as well.
class FakeRose final : public Outgoing {
 public:
  bool Send(const std::string& data, std::chrono::milliseconds timeout, std::uint16_t request) override {
    sent.push_back({data, timeout, request});
    return accept;
  }
  std::vector<Sent> sent;
  // Set to false, it makes Send report failure, which the session counts in failed_sends().
  bool accept = true;
};

// Joins the fields with the byte 0x02. Empty fields at the end survive as bare separators:
// "Shapes", "", "" becomes "Shapes" followed by two separators. The first field must not be empty,
// because a separator is written only once there is text before it.
std::string Msg(std::initializer_list<const char*> fields) {
  std::string out;
  for (const char* f : fields) {
    if (!out.empty()) out.push_back('\x02');
    out += f;
  }
  return out;
}

// Messages end in two zero bytes, in both directions. They are added by count because a literal of
// zero bytes, taken as a C string, would be empty.
std::string Data(const std::string& message) { return message + std::string(2, '\0'); }

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    std::string error;
    auto loaded = LoadImage(std::string(FEWN_SOURCE_DIR) + "/examples/image.json", error);
    EXPECT_TRUE(loaded) << error;
    image_ = std::move(*loaded);
    std::string templ = (fs::temp_directory_path() / "fewn-st-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of templ and not
    // a constant string.
    dir_ = mkdtemp(templ.data());
  }
  ~SessionTest() override { fs::remove_all(dir_); }

  Image image_;
  fs::path dir_;
  // Shared by all sessions of a test and only ever added to, unless the test empties it with
  // str("").
  std::ostringstream log_;
  FakeRose rose_;
};

TEST_F(SessionTest, AnswersGoToRoseAfterTheAcknowledgementWithTheReplyTimeout) {
  Session session(image_, {}, log_, false);
  auto now = Clock::now();
  // The two timeouts are separate: this one goes with replies, the next one with commands the
  // session sends by itself. Different values let the checks below tell them apart.
  EXPECT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "SETREPLYCLIENTTIMEOUT", "2500"})), now));
  EXPECT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "SETCLIENTTIMEOUT", "7000"})), now));
  EXPECT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "REQUESTCLASSES", "Support"})), now));
  EXPECT_TRUE(rose_.sent.empty());  // nothing is sent from inside the transaction
  // The result is the time at which the next message falls due; max() means that nothing is left
  // in the queue.
  EXPECT_EQ(session.DeliverDue(rose_, now), Clock::time_point::max());
  ASSERT_EQ(rose_.sent.size(), 1u);
  EXPECT_EQ(rose_.sent[0].data, Data(Msg({"REPLY", "CLASSES", "Point"})));
  EXPECT_EQ(rose_.sent[0].timeout, 2500ms);

  // The caller gives the command and its arguments only; the session puts EXECUTE in front.
  session.QueueCommand({"EXPORTCLASSES", "Circle", "Shapes", "", ""}, now);
  session.DeliverDue(rose_, now);
  ASSERT_EQ(rose_.sent.size(), 2u);
  EXPECT_EQ(rose_.sent[1].data, Data(Msg({"EXECUTE", "EXPORTCLASSES", "Circle", "Shapes", "", ""})));
  EXPECT_EQ(rose_.sent[1].timeout, 7000ms);

  // A refused send does not stop the session; it shows up in the count.
  rose_.accept = false;
  session.QueueCommand({"ACK_GENERATE"}, now);
  session.DeliverDue(rose_, now);
  EXPECT_EQ(session.failed_sends(), 1);
}

// Each message delivered is built in the storage of the one delivered before
// it: an answer after a command, after a longer answer or after a refused
// request is still its own, with its own request id, timeout and log line.
TEST_F(SessionTest, EachDeliveryIsItsOwnWhateverWasDeliveredBefore) {
  Session session(image_, {}, log_, false);
  const auto now = Clock::now();
  ASSERT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "SETREPLYCLIENTTIMEOUT", "2500"})), now));
  ASSERT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "SETCLIENTTIMEOUT", "7000"})), now));
  struct Step {
    // Strings and not C strings, so they are joined in the loop below in the same way as Msg does
    // it.
    std::vector<std::string> request;  // empty: the command EXPORTCLASSES is sent instead
    std::uint16_t id;
    std::string expected;
    std::chrono::milliseconds timeout;
  };
  const std::string command = Msg({"EXECUTE", "EXPORTCLASSES", "Circle", "Shapes", "", ""});
  // Short and long messages alternate, so bytes, an id or a timeout left over from the step before
  // would show. "REPLY", "TRUE" after the longer EXPORTCLASSES is such a case. The fourth step
  // lacks its class name: its transaction is still accepted, and the answer is FALSE.
  const Step steps[] = {
      {{"REQUEST", "REQUESTCLASSES", "Support"}, 5, Msg({"REPLY", "CLASSES", "Point"}), 2500ms},
      {{}, 0, command, 7000ms},
      {{"REQUEST", "QUERYEXISTENCECLASS", "Circle"}, 6, Msg({"REPLY", "TRUE"}), 2500ms},
      {{"REQUEST", "QUERYEXISTENCECLASS"}, 7, Msg({"REPLY", "FALSE"}), 2500ms},
      {{"REQUEST", "REQUESTCLASSES", "Support"}, 8, Msg({"REPLY", "CLASSES", "Point"}), 2500ms},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expected);
    std::string message;
    for (const auto& field : step.request) message += (message.empty() ? "" : "\x02") + field;
    if (step.request.empty())
      session.QueueCommand({"EXPORTCLASSES", "Circle", "Shapes", "", ""}, now);
    else
      EXPECT_TRUE(session.OnExecute(Data(message), now, step.id));
    // Emptied before each delivery, so that sent[0] is the message of this step.
    rose_.sent.clear();
    session.DeliverDue(rose_, now);
    ASSERT_EQ(rose_.sent.size(), 1u);
    EXPECT_EQ(rose_.sent[0].data, Data(step.expected));
    EXPECT_EQ(rose_.sent[0].request, step.id);
    EXPECT_EQ(rose_.sent[0].timeout, step.timeout);
  }
  // Without --verbose only the command is reported as sent.
  const std::string log = log_.str();
  size_t sent_lines = 0;
  // Each search starts one past the last hit. Five messages were delivered, four of them replies,
  // and only the one command may leave a line.
  for (size_t at = log.find("sent "); at != std::string::npos; at = log.find("sent ", at + 1)) ++sent_lines;
  EXPECT_EQ(sent_lines, 1u) << log;
  // Of the five steps four are requests; the queued command and the two timeout settings do not
  // count.
  EXPECT_EQ(session.requests(), 4);
}

TEST_F(SessionTest, LongMessagesTravelThroughTheBufferFileBothWays) {
  Session session(image_, {}, log_, false);
  std::string buffer = (dir_ / "fwb1234").string();
  // The path is accepted although no file exists there yet.
  ASSERT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "SETBUFFERPATH", buffer.c_str()}))));
  // The server deletes the file before each request: a missing file is made again.
  ASSERT_TRUE(session.OnExecute(
      Data(Msg({"REQUEST", "REQUESTMETHODSOURCE", "Circle", "instance", "longDescription"}))));
  session.DeliverDue(rose_);
  ASSERT_EQ(rose_.sent.size(), 1u);
  // Only this word goes over the link; the receiver fetches the text from the file.
  EXPECT_EQ(rose_.sent[0].data, Data("BUFFER"));
  std::string content;
  const Status read = buffer_file::Read(buffer, content);
  ASSERT_TRUE(read.ok()) << read.message();
  std::string expected = Msg({"REPLY", "METHODSOURCE"}) + "\x02" +
                         image_.FindClass("Circle")->FindMethod("longDescription", true)->source;
  // The two closing zero bytes belong to the message on the link: the content read back from the
  // file equals the bare text, while the direct send further down carries them.
  EXPECT_EQ(content, expected);
  struct stat st {};
  ASSERT_EQ(stat(buffer.c_str(), &st), 0);
  // The mask keeps the permission bits only. The file may be read and written by its owner and by
  // nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A long request arrives as "BUFFER".
  std::ofstream(buffer, std::ios::trunc) << Msg({"REQUEST", "REQUESTCLASSCOMMENT", "Circle"});
  // The session reads the request from the file and then handles it as if it had come directly.
  ASSERT_TRUE(session.OnExecute(Data("BUFFER")));
  session.DeliverDue(rose_);
  ASSERT_EQ(rose_.sent.size(), 2u);
  EXPECT_EQ(rose_.sent[1].data, Data(Msg({"REPLY", "COMMENT", "A round shape."})));

  // Without a usable buffer file the long message is sent directly.
  ASSERT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "SETBUFFERPATH", ""}))));
  ASSERT_TRUE(session.OnExecute(
      Data(Msg({"REQUEST", "REQUESTMETHODSOURCE", "Circle", "instance", "longDescription"}))));
  session.DeliverDue(rose_);
  ASSERT_EQ(rose_.sent.size(), 3u);
  EXPECT_EQ(rose_.sent[2].data, Data(expected));
  EXPECT_FALSE(session.OnExecute(Data("BUFFER")));  // nothing to read: refused
}

// The answer names the request it answers; commands and requests that name
// none are answered naming none.
TEST_F(SessionTest, AnAnswerNamesTheRequestItAnswers) {
  Session session(image_, {}, log_, false);
  // 513 does not fit in one byte: an id cut to eight bits would come back as 1 and fail the check
  // below.
  ASSERT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "QUERYEXISTENCECLASS", "Circle"})), Clock::now(), 513));
  // No id is passed here, so the default applies and the answer carries 0.
  ASSERT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "QUERYEXISTENCECLASS", "Nope"}))));
  session.QueueCommand({"ACK_GENERATE"});
  session.DeliverDue(rose_);
  ASSERT_EQ(rose_.sent.size(), 3u);
  EXPECT_EQ(rose_.sent[0].request, 513);
  EXPECT_EQ(rose_.sent[1].request, 0);
  EXPECT_EQ(rose_.sent[2].request, 0);
}

// Once the host that announced the buffer file has gone, its file is not
// made again: a long message goes directly.
TEST_F(SessionTest, TheBufferFileOfAHostThatLeftIsNotMadeAgain) {
  Session session(image_, {}, log_, false);
  const std::string buffer = (dir_ / "fwb1.abc").string();
  ASSERT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "SETBUFFERPATH", buffer.c_str()}))));
  session.ForgetBufferPath();
  EXPECT_EQ(session.buffer_path(), "");
  // The name has to be long enough for the message to go through a buffer file if there were one;
  // otherwise a direct send would prove nothing about the forgotten path.
  session.QueueCommand({"EXPORTCLASSES", std::string(1200, 'C'), "Shapes", "", ""});
  session.DeliverDue(rose_);
  ASSERT_EQ(rose_.sent.size(), 1u);
  EXPECT_NE(rose_.sent[0].data, Data("BUFFER"));
  EXPECT_FALSE(fs::exists(buffer));
}

// The verbose log shortens long fields without cutting a character of
// several bytes in two.
TEST_F(SessionTest, TheVerboseLogNeverCutsAUtf8Character) {
  std::ostringstream log;
  Session session(image_, {}, log, true);
  // 56 ASCII bytes, then two-byte characters: byte 57 is the middle of one.
  const std::string name = std::string(56, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9";
  // The name is 62 bytes long and gets shortened. Since byte 57 begins a two-byte character, the
  // cut has to fall back to 56 bytes before the dots are added.
  session.OnExecute(Data(Msg({"REQUEST", "QUERYEXISTENCECLASS", name.c_str()})));
  const std::string text = log.str();
  EXPECT_NE(text.find(std::string(56, 'a') + "..."), std::string::npos) << text;
  // 0xc3 is the first byte of the two-byte character; directly before the dots it would be half a
  // character.
  EXPECT_EQ(text.find("\xc3..."), std::string::npos) << text;
}

TEST_F(SessionTest, BufferPathsThatAreNotTheUsersRegularFilesAreRefused) {
  fs::path target = dir_ / "target";
  std::ofstream(target) << "x";
  fs::path link = dir_ / "link";
  // The target is a regular file of the same user, so the link itself is the only ground for
  // refusing this path.
  fs::create_symlink(target, link);
  fs::path directory = dir_ / "dir";
  fs::create_directory(directory);
  std::vector<std::pair<std::string, const char*>> cases = {
      {link.string(), "symbolic link"},
      {directory.string(), "not a regular file"},
      {"relative/path", "not absolute"},
  };
  // Only root can give a file to another user, so this case is left out in an ordinary run.
  if (geteuid() == 0) {
    fs::path foreign = dir_ / "foreign";
    std::ofstream(foreign) << "x";
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    cases.emplace_back(foreign.string(), "belongs to another user");
  }
  for (const auto& [path, says] : cases) {
    SCOPED_TRACE(path);
    Session session(image_, {}, log_, false);
    EXPECT_FALSE(session.OnExecute(Data(Msg({"EXECUTE", "SETBUFFERPATH", path.c_str()}))));
    EXPECT_EQ(session.buffer_path(), "");
    // log_ is not emptied between the cases. Each case therefore needs a wording of its own, or
    // the line of an earlier case would satisfy the check.
    EXPECT_NE(log_.str().find(says), std::string::npos) << log_.str();
    EXPECT_FALSE(buffer_file::CheckPath(path).ok());
  }
  // The symbolic link's target was never written through it.
  std::ifstream in(target);
  // Opening the link for writing would have emptied or changed the file, so its one byte is still
  // the proof.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

TEST_F(SessionTest, TestHooksChangeTheAnswersOfTheirKeysOnly) {
  // Each hook is keyed by the name of a request or command; the last request below has no hook and
  // must be answered as usual.
  Hooks hooks;
  hooks.no_answer = {"REQUESTCLASSTYPE"};
  hooks.answer_false = {"REQUESTCLASSCOMMENT"};
  hooks.wrong_key = {"REQUESTSUPERCLASS", "QUERYEXISTENCECLASS"};
  hooks.late_answer = {{"REQUESTCLASSPACKAGE", 500}};
  hooks.refuse = {"REQUESTPACKAGES", "LOADCODE"};
  Session session(image_, hooks, log_, false);
  auto now = Clock::now();
  // Accepted but never answered: no reply to it turns up in either delivery below.
  EXPECT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "REQUESTCLASSTYPE", "Circle"})), now));
  EXPECT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "REQUESTCLASSCOMMENT", "Circle"})), now));
  EXPECT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "REQUESTSUPERCLASS", "Circle"})), now));
  EXPECT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "QUERYEXISTENCECLASS", "Circle"})), now));
  EXPECT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "REQUESTCLASSPACKAGE", "Circle"})), now));
  // A refused key fails the transaction itself and queues nothing, for requests and commands
  // alike.
  EXPECT_FALSE(session.OnExecute(Data(Msg({"REQUEST", "REQUESTPACKAGES", "Shapes"})), now));
  EXPECT_FALSE(session.OnExecute(Data(Msg({"EXECUTE", "LOADCODE", "/x.st"})), now));
  EXPECT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "REQUESTCLASSES", "Support"})), now));

  // The answer held back for 500 ms does not block the queue: REQUESTCLASSES came after it and is
  // delivered now, and the result names the time at which the late one is due.
  EXPECT_EQ(session.DeliverDue(rose_, now), now + 500ms);
  std::vector<std::string> got;
  for (const auto& s : rose_.sent) got.push_back(s.data);
  // A wrong key replaces only the word after REPLY. The superclass answer keeps its value "Shape",
  // while the existence answer, which has no further field, becomes the wrong key alone.
  EXPECT_EQ(got, (std::vector<std::string>{
                     Data(Msg({"REPLY", "FALSE"})), Data(Msg({"REPLY", "WRONGKEY", "Shape"})),
                     Data(Msg({"REPLY", "WRONGKEY"})), Data(Msg({"REPLY", "CLASSES", "Point"}))}));
  // A message is due at exactly its time, not only after it, so now + 500ms is enough.
  session.DeliverDue(rose_, now + 500ms);
  ASSERT_EQ(rose_.sent.size(), 5u);
  EXPECT_EQ(rose_.sent[4].data, Data(Msg({"REPLY", "PACKAGE", "Shapes"})));
}

TEST_F(SessionTest, CommandsAreCheckedAndReported) {
  Session session(image_, {}, log_, false);
  // For each message: whether the transaction is accepted, and a text the log must contain. The
  // argument count in the log leaves out EXECUTE and the command's name, so a bare BROWSECLASS has
  // 0.
  struct Case {
    std::string message;
    bool ack;
    const char* prints;
  } cases[] = {
      {Msg({"EXECUTE", "BROWSECLASS", "Circle"}), true, "browse class Circle\n"},
      {Msg({"EXECUTE", "BROWSECLASS", "Nope"}), false, "there is no class Nope"},
      {Msg({"EXECUTE", "BROWSECATEGORY", "Shapes"}), true, "browse package Shapes\n"},
      {Msg({"EXECUTE", "BROWSECLASSINPACK", "Circle", "ShapesExtras"}), true,
       "browse class Circle in package ShapesExtras\n"},
      {Msg({"EXECUTE", "BROWSECLASSINPACK", "Circle", "Support"}), false,
       "no class Circle in package Support"},
      {Msg({"EXECUTE", "SETCLIENTTIMEOUT", "soon"}), false, "needs a number of milliseconds"},
      {Msg({"EXECUTE", "BROWSECLASS"}), false, "takes 1 argument(s), got 0"},
      {Msg({"EXECUTE", "LOADCODE"}), false, "takes 1 argument(s), got 0"},
      {Msg({"EXECUTE", "FLY"}), false, "unknown command \"FLY\""},
      {Msg({"HELLO", "X"}), false, "unknown kind \"HELLO\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Emptied for each case, so that a text logged for an earlier message cannot pass for this
    // one.
    log_.str("");
    EXPECT_EQ(session.OnExecute(Data(c.message)), c.ack);
    EXPECT_NE(log_.str().find(c.prints), std::string::npos) << log_.str();
  }
  session.DeliverDue(rose_);
  // Neither the accepted commands nor the refused ones queue a message for the other side.
  EXPECT_TRUE(rose_.sent.empty());
}

// LOADCODE loads the file into the served image and acknowledges the load
// with ACK_GENERATE; a file that does not load changes nothing and is
// answered with NACK_GENERATE and the fault, though its transaction is
// acknowledged.
TEST_F(SessionTest, LoadCodeUpdatesTheServedImageAndSendsAckGenerate) {
  const fs::path good = dir_ / "GeneratedCode.st";
  // The stream is a temporary, closed at the end of the statement, so the file is complete on disk
  // before LOADCODE reads it.
  std::ofstream(good, std::ios::binary)
      << "RoseCodeGeneratorInterface generatePackage: 'Geo'!\r\n"
         "RoseCodeGeneratorInterface generateDefaultOwnerOf: 'Disc' suggest: 'Geo'!\r\n"
         "Object subclass: #Disc\r\n\tinstanceVariableNames: 'radius'\r\n"
         "\tclassVariableNames: ''\r\n\tpoolDictionaries: ''\r\n!\r\n";
  const fs::path bad = dir_ / "Broken.st";
  std::ofstream(bad, std::ios::binary) << "RoseCodeGeneratorInterface generatePackage: 'Other'!\r\n"
                                          "RoseCodeGeneratorInterface fly: 'x'!\r\n";
  const fs::path saved = dir_ / "saved.json";
  Session session(image_, {}, log_, false);
  // Set before any load, so that the checks can tell a failed load, which must not write the file,
  // from a good one, which must.
  session.SaveLoadedImageTo(saved.string());
  auto now = Clock::now();

  EXPECT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "LOADCODE", bad.c_str()})), now));
  EXPECT_NE(log_.str().find("Broken.st:2:28: RoseCodeGeneratorInterface does not understand #fly:"),
            std::string::npos)
      << log_.str();
  EXPECT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "LOADCODE", (dir_ / "missing.st").c_str()})), now));
  EXPECT_NE(log_.str().find("cannot read the code file"), std::string::npos) << log_.str();
  // A pipe or a device would never end; only regular files are read.
  EXPECT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "LOADCODE", "/dev/zero"})), now));
  EXPECT_NE(log_.str().find("/dev/zero is not a regular file; nothing was loaded"), std::string::npos)
      << log_.str();
  // The valid first chunk of the broken file has left no trace in the served image.
  EXPECT_EQ(session.image().FindPackage("Other"), nullptr);
  EXPECT_FALSE(fs::exists(saved));
  session.DeliverDue(rose_, now);
  const std::string faults[] = {
      bad.string() + ":2:28: RoseCodeGeneratorInterface does not understand #fly:; nothing was loaded",
      "cannot read the code file " + (dir_ / "missing.st").string() + ": ",
      "the code file /dev/zero is not a regular file; nothing was loaded"};
  // One NACK_GENERATE for each failed load, in the order in which the commands came.
  ASSERT_EQ(rose_.sent.size(), std::size(faults));
  for (size_t i = 0; i < std::size(faults); ++i) {
    SCOPED_TRACE(faults[i]);
    // The missing file's reason goes on in the system's words.
    EXPECT_TRUE(rose_.sent[i].data.starts_with(Msg({"EXECUTE", "NACK_GENERATE", faults[i].c_str()})))
        << rose_.sent[i].data;
  }
  rose_.sent.clear();

  log_.str("");
  EXPECT_TRUE(session.OnExecute(Data(Msg({"EXECUTE", "LOADCODE", good.c_str()})), now));
  EXPECT_NE(log_.str().find("loaded: new class Disc (Object subclass, in Geo), instance variables: radius\n"),
            std::string::npos)
      << log_.str();
  // Asked before anything is delivered: the new class is already served, yet its answer has to
  // wait behind the ACK_GENERATE queued by the load.
  EXPECT_TRUE(session.OnExecute(Data(Msg({"REQUEST", "REQUESTSUPERCLASS", "Disc"})), now));
  session.DeliverDue(rose_, now);
  ASSERT_EQ(rose_.sent.size(), 2u);
  EXPECT_EQ(rose_.sent[0].data, Data(Msg({"EXECUTE", "ACK_GENERATE"})));
  EXPECT_EQ(rose_.sent[1].data, Data(Msg({"REPLY", "SUPERCLASS", "Object"})));
  // The image file written after the load holds the new class.
  std::string error;
  // Read back from disk by the ordinary loader, so the file has to be a complete image and not
  // only mention the class.
  auto reloaded = LoadImage(saved.string(), error);
  ASSERT_TRUE(reloaded) << error;
  ASSERT_NE(reloaded->FindClass("Disc"), nullptr);
  EXPECT_EQ(reloaded->FindClass("Disc")->package, "Geo");
}

TEST(ScriptLine, WordsQuotesAndDirectives) {
  // sleep stays 0 for every line that is not a .sleep directive. Inside quotes a backslash keeps
  // the next quote or backslash as a plain character, so the second case yields a last word that
  // ends in one backslash.
  struct Case {
    const char* line;
    ScriptLine::Kind kind;
    std::vector<std::string> entries;
    int sleep;
  } cases[] = {
      {"EXPORTCLASSES Circle Shapes \"\" \"\"",
       ScriptLine::Kind::kCommand,
       {"EXPORTCLASSES", "Circle", "Shapes", "", ""},
       0},
      {"  SHOWCLASS \"A B\" \"say \\\"hi\\\" \\\\\"  ",
       ScriptLine::Kind::kCommand,
       {"SHOWCLASS", "A B", "say \"hi\" \\"},
       0},
      {"", ScriptLine::Kind::kNothing, {}, 0},
      {"   # a comment", ScriptLine::Kind::kNothing, {}, 0},
      {".sleep 250", ScriptLine::Kind::kSleep, {}, 250},
      {".quit", ScriptLine::Kind::kQuit, {}, 0},
      {".requests", ScriptLine::Kind::kCountRequests, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new ScriptLine for each case, so that no entry or kind can remain from the line before.
    ScriptLine line;
    std::string error;
    ASSERT_TRUE(ParseScriptLine(c.line, line, error)) << error;
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.entries, c.entries);
    EXPECT_EQ(line.sleep_ms, c.sleep);
  }
  // Refused are an open quote, a missing, negative or non-numeric sleep time, words after a
  // directive that takes none, text stuck to a closing quote, and the byte 0x02, which separates
  // fields in a message. That last literal is written in two pieces because B is a hex digit and
  // would otherwise be read as part of the escape.
  for (const char* bad : {"SHOW \"open", ".sleep", ".sleep -1", ".sleep x", ".quit now", ".requests 1", "A \"b\"c",
                          "A\x02"
                          "B"}) {
    SCOPED_TRACE(bad);
    ScriptLine line;
    std::string error;
    EXPECT_FALSE(ParseScriptLine(bad, line, error));
    // A refusal always comes with a reason that can be shown to the user.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace fewn::smalltalk
