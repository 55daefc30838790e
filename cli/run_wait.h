#pragma once
// Waiting on the command's thread for a search run to end, or for the user
// to interrupt it. Made before the first run starts: it blocks SIGINT and
// SIGTERM on the calling thread, so the service's threads, which that thread
// starts, leave the signals to it, and takes them through a signalfd. The
// run's on_done wakes the wait through an eventfd. One thread uses it.

#include "search/search_run.h"

namespace vellox::cli {

class RunWait {
 public:
  RunWait();
  ~RunWait();  // unblocks the signals again
  RunWait(const RunWait&) = delete;
  RunWait& operator=(const RunWait&) = delete;

  // A DoneHandler for the run to wait for; any thread may call it.
  search::SearchRun::DoneHandler OnDone();

  // Blocks until the run's on_done has come (0) or SIGINT or SIGTERM arrives
  // (a signal wins when both are in): then the run is cancelled and the
  // signal's number returned.
  int Wait(search::SearchRun& run);

 private:
  int event_fd_ = -1;
  int signal_fd_ = -1;
  bool blocked_ = false;
};

}  // namespace vellox::cli
