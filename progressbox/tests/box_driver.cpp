// Drives one progress box and holds it, as a busy host would:
//
//   fewn_progressbox_driver HEADER TICKS INCREMENTS STATUS SECONDS
//
// creates Quillon2.ProgressBar from the default class registry, starts a box
// with TICKS ticks, sets STATUS, ticks INCREMENTS times, prints the box's
// process ID on a line of its own, then asks HasCancelled five times a second
// for SECONDS seconds (forever when negative). It prints "cancelled" and ends
// when Cancel is pressed.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "contracts/progress_bar.h"
#include "platform/automation/create.h"
#include "platform/automation/local_server.h"
#include "platform/base/text.h"

int main(int argc, char** argv) {
  namespace contracts = fewn::contracts;
  if (argc != 6) {
    std::cerr << "usage: fewn_progressbox_driver HEADER TICKS INCREMENTS STATUS SECONDS\n";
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
    for (int i = 0; seconds < 0 || i < seconds * 5; ++i) {
      if (bar->Call(contracts::progress_bar::member::kHasCancelled).ToBool()) {
        std::cout << "cancelled" << std::endl;
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
