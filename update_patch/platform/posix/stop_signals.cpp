#include "platform/posix/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace update_patch {

namespace {

volatile sig_atomic_t armed = 0;
volatile sig_atomic_t received = 0;

void OnSignal(int signal) {
  if (armed != 0 && received == 0) {
    received = signal;
    return;
  }
  // Blocked until the handler returns, and then the default action: the end.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

StopSignals::StopSignals() {
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction current = {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction taken = {};
    taken.sa_handler = OnSignal;
    sigemptyset(&taken.sa_mask);
    // The calls under way go on; the update looks for the request between its chunks.
    taken.sa_flags = SA_RESTART;
    ::sigaction(signal, &taken, nullptr);
  }
}

void StopSignals::Arm() { armed = 1; }

void StopSignals::Disarm() { armed = 0; }

int StopSignals::Received() { return received; }

void StopSignals::EndBy(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // Only a signal that the program may not die of gets here.
  std::_Exit(128 + signal);
}

}  // namespace update_patch
