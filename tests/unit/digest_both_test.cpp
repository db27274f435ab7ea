#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/openssl_digest.h"
#include "support/scripted_digest_job.h"

namespace update_patch {
namespace {

using test::JobEnd;
using test::JobLog;
using test::ScriptedDigestJob;

struct BothCase {
  const char* what;
  bool first_starts;
  JobEnd first_end;
  bool second_starts;
  JobEnd second_end;
  bool expected;
  // The steps that must have been taken, first the starts in order, then the finishes in any.
  std::vector<std::string> starts;
  std::vector<std::string> finishes;
};

// Both copies are opened before either is read, and then read at the same time. A side that
// fails stops the other, and no side is still running when the call returns.
TEST(OpenSslDigestBothTest, ReadsBothAtOnceAndStopsTheOtherOnFailure) {
  const std::vector<std::string> both_finish = {"installed finish", "shipped finish"};
  const BothCase cases[] = {
      {"both succeed",
       true,
       JobEnd::Succeeds,
       true,
       JobEnd::Succeeds,
       true,
       {"installed start", "shipped start"},
       both_finish},
      {"each waits until the other reads too",
       true,
       JobEnd::AwaitsOther,
       true,
       JobEnd::AwaitsOther,
       true,
       {"installed start", "shipped start"},
       both_finish},
      {"the installed copy cannot be opened",
       false,
       JobEnd::Succeeds,
       true,
       JobEnd::Succeeds,
       false,
       {"installed start"},
       {}},
      {"the shipped copy cannot be opened",
       true,
       JobEnd::Succeeds,
       false,
       JobEnd::Succeeds,
       false,
       {"installed start", "shipped start"},
       {}},
      {"the installed copy fails while the shipped one is read",
       true,
       JobEnd::Fails,
       true,
       JobEnd::AwaitsStop,
       false,
       {"installed start", "shipped start"},
       both_finish},
      {"the shipped copy fails while the installed one is read",
       true,
       JobEnd::AwaitsStop,
       true,
       JobEnd::Fails,
       false,
       {"installed start", "shipped start"},
       both_finish},
      {"the installed side throws",
       true,
       JobEnd::Throws,
       true,
       JobEnd::AwaitsStop,
       false,
       {"installed start", "shipped start"},
       both_finish},
      {"the shipped side throws",
       true,
       JobEnd::AwaitsStop,
       true,
       JobEnd::Throws,
       false,
       {"installed start", "shipped start"},
       both_finish},
      {"the installed copy fails after the shipped one succeeded",
       true,
       JobEnd::Fails,
       true,
       JobEnd::Succeeds,
       false,
       {"installed start", "shipped start"},
       both_finish},
  };
  for (const BothCase& c : cases) {
    SCOPED_TRACE(c.what);
    JobLog log;
    ScriptedDigestJob installed("installed", log, c.first_starts, c.first_end);
    ScriptedDigestJob shipped("shipped", log, c.second_starts, c.second_end);
    installed.Await(shipped);
    shipped.Await(installed);
    OpenSslDigestProvider provider;
    EXPECT_EQ(provider.DigestBoth(installed, shipped), c.expected);

    std::vector<std::string> steps = log.steps();
    ASSERT_GE(steps.size(), c.starts.size());
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + c.starts.size()), c.starts);
    std::vector<std::string> finishes(steps.begin() + c.starts.size(), steps.end());
    std::sort(finishes.begin(), finishes.end());
    EXPECT_EQ(finishes, c.finishes);
    for (const ScriptedDigestJob* job : {&installed, &shipped}) {
      EXPECT_EQ(job->finished(), job->finishing()) << "a side still runs after the call";
    }
    EXPECT_EQ(installed.saw_stop(), c.first_end == JobEnd::AwaitsStop);
    EXPECT_EQ(shipped.saw_stop(), c.second_end == JobEnd::AwaitsStop);
  }
}

}  // namespace
}  // namespace update_patch
