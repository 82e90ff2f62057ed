// The extraction routines in this process, where the host can be made to fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "catalogue/archive_table.h"
#include "engine/services.h"
#include "extractor/extract_spec.h"
#include "host/test_hooks.h"
#include "tests/console_capture.h"
#include "tests/qvunzip_support.h"

using namespace qv;

namespace {

using namespace qvtest;

struct FaultCase {
  const char* what;
  uint16_t method;
  std::function<void()> fault;  // made once the archive is open
  StatusCode status;
};

TEST(ExtractSpec, FailuresOfTheHost) {
  const Bytes file = SampleText(5000);
  const std::vector<FaultCase> cases = {
      {"no memory for the work area", 1, [] { HostSetConventionalFree(1000); }, 108},
      {"no memory, but a stored entry needs none", 0, [] { HostSetConventionalFree(1000); }, 0},
      {"a write fault", 6, [] { HostFailCall(HostCall::Write, 1, EIO); }, 10},
      {"a full disk", 10, [] { HostFailCall(HostCall::Write, 1, ENOSPC); }, -2},
      {"attributes refused", 11, [] { HostFailCall(HostCall::SetMode, 1, EPERM); }, 0},
      {"the time refused", 12, [] { HostFailCall(HostCall::SetTime, 1, EPERM); }, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path home = fs::current_path();
    fs::current_path(dir.path());
    // Read-only, so that setting the attributes changes the file's mode.
    Bytes zip = ZipWrap({Entry("A.TXT", file, c.method)});
    SetExternalAttributes(zip, 0, 0x21);
    WriteFileBytes(dir / "ARC.ZIP", zip);
    {
      RedirectedConsole console;
      FileHandle archive = 0;
      ASSERT_EQ(OpenArchive("ARC.ZIP", 0, archive), 0);
      c.fault();
      bool leftOut = false;
      EXPECT_EQ(qvunzip::ExtractSpec(archive, "", "*.*", "", leftOut), c.status) << c.what;
      EXPECT_FALSE(leftOut) << c.what;
      HostSetConventionalFree(-1);
      EXPECT_FALSE(HostFailPending(HostCall::SetMode)) << c.what;
      for (HostCall call : {HostCall::Write, HostCall::SetMode, HostCall::SetTime}) HostFailCall(call, 0, 0);
      CloseArchive(archive);
    }
    // The file stays as far as it got; a success is the whole file.
    EXPECT_TRUE(fs::exists(dir / "A.TXT")) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(ReadFileBytes(dir / "A.TXT"), file) << c.what;
    }
    fs::current_path(home);
  }
}

}  // namespace
