// Drives one progress box and holds it, as a busy host would:
//
//   fewn_progressbox_driver HEADER TICKS INCREMENTS STATUS SECONDS [--in-a-row]
//
// creates Quillon2.ProgressBar from the default class registry, starts a box
// with TICKS ticks, sets STATUS, ticks INCREMENTS times, prints the box's
// process ID on a line of its own, then asks HasCancelled five times a second
// (with --in-a-row: one call after the other, without a pause) for SECONDS
// seconds (forever when negative). It prints "cancelled" and ends when Cancel
// is pressed.
#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "contracts/progress_bar.h"
#include "platform/automation/create.h"
#include "platform/automation/local_server.h"
#include "platform/base/text.h"

int main(int argc, char** argv) {
  namespace contracts = fewn::contracts;
  const bool in_a_row = argc == 7 && std::string_view(argv[6]) == "--in-a-row";
  if (argc != 6 && !in_a_row) {
    std::cerr << "usage: fewn_progressbox_driver HEADER TICKS INCREMENTS STATUS SECONDS [--in-a-row]\n";
    return 2;
  }
  try {
    auto bar = fewn::automation::CreateObject(contracts::progress_bar::kProgIdWide);
    bar->Call(contracts::progress_bar::member::kStartProgressBox,
              {fewn::Utf8ToU16(argv[1]), static_cast<int16_t>(std::stoi(argv[2]))});
    bar->Call(contracts::progress_bar::member::kUpdateStatusMessage, {fewn::Utf8ToU16(argv[4])});
    for (int i = 0, n = std::stoi(argv[3]); i < n; ++i)
      bar->Call(contracts::progress_bar::member::kIncrementTick);
    std::cout << fewn::automation::LocalServerProcessId(bar) << std::endl;
    const int seconds = std::stoi(argv[5]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seconds < 0 || std::chrono::steady_clock::now() < end) {
      if (bar->Call(contracts::progress_bar::member::kHasCancelled).ToBool()) {
        std::cout << "cancelled" << std::endl;
        return 0;
      }
      if (!in_a_row) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
