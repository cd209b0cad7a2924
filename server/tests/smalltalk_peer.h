// The Smalltalk side the request-conversation suite runs against, one of two
// kinds, so that every case runs against both:
//
// - kProcess: fewn-smalltalk, a process of its own (started with the test
//   hooks on its command line; paused with SIGSTOP);
// - kInProcess: the same Session that fewn-smalltalk runs, on a thread of
//   the test process, with its own DDE instance (paused by holding its
//   thread). It starts in a fraction of the time.
//
// Both answer from the same image with the same hooks and write the same log
// lines ("serving ...", and what --verbose prints).
//
// Thread-safety: one test thread uses a peer; its own thread runs behind it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fewn::server::testing {

enum class PeerKind { kProcess, kInProcess };

class SmalltalkPeer {
 public:
  virtual ~SmalltalkPeer() = default;
  virtual bool started() const = 0;
  // Everything it has logged so far.
  virtual std::string Output() const = 0;
  // Waits until the log holds `text`.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // One script line: a command list to send to "FEWN_Rose".
  virtual void WriteLine(const std::string& line) = 0;
  // Ends it (its conversations go away as a killed process's would).
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

// `hooks` are fewn-smalltalk's test-hook options ("--no-answer=KEY",
// "--late-answer=KEY:MS", "--wrong-key=KEY", "--answer-false=KEY",
// "--refuse=KEY"). The log of a process peer goes to `log`.
std::unique_ptr<SmalltalkPeer> StartPeer(PeerKind kind, const std::filesystem::path& image,
                                         const std::filesystem::path& rendezvous,
                                         const std::vector<std::string>& hooks,
                                         const std::filesystem::path& log,
                                         const std::vector<std::string>& extra_env);

std::string PeerName(PeerKind kind);

}  // namespace fewn::server::testing
