// Ctrl-C and SIGTERM during an update: the first asks the update to stop, so that it can undo
// what it wrote and remove what it staged before the program ends; a second one, or one while
// no update runs, ends the program at once, as without a handler.
#pragma once

#include "platform/posix/console_ui.h"

namespace update_patch {

class StopSignals : public StopRequests {
 public:
  // Takes SIGINT and SIGTERM, except one that the program was started ignoring (a job in the
  // background of a shell without job control), which stays ignored.
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  void Arm() override;
  void Disarm() override;
  bool Requested() const override { return Received() != 0; }

  // The signal that asked an update to stop, or 0.
  static int Received();
  // Ends the program by `signal` as its default action does, so that a shell sees the run
  // ended by it (status 128 + the signal) and a script that ran it stops too.
  [[noreturn]] static void EndBy(int signal);
};

}  // namespace update_patch
