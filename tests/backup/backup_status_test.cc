/*
 * Checks how the text of the info command is cut into status, description and percent. Leading
 * blank lines are skipped, and the status must then stand on the line right after the stanza line.
 * One table pins the parts that are read, the other which error each bad shape gives.
 */
#include "backup/backup_status.h"

#include <gtest/gtest.h>

namespace savr::backup {
namespace {

TEST(GetBackupStateFromInfoOutput, ReadsTheStatusLine) {
  struct Case {
    const char* output;
    StanzaStatus want;
  };
  // A progress note splits at " - ": the left side is the description and 45.67 is kept as text
  // without its sign. Brackets without progress are all description.
  const Case cases[] = {
      {"stanza: vtdb-seg0\n    status: ok (backup/expire running - 45.67% complete)\n    cipher: none\n",
       {"ok", "backup/expire running", "45.67"}},
      {"stanza: vtdb-seg0\n    status: ok\n    cipher: none\n\n    db (current)\n", {"ok", "", ""}},
      {"stanza: vtdb-seg-1\n    status: error (no valid backups)\n", {"error", "no valid backups", ""}},
      {"\n\nstanza: vtdb-seg1\n    status: ok (backup/expire running - 100.00% complete)",
       {"ok", "backup/expire running", "100.00"}},
  };
  for (const Case& c : cases) {
    Result<StanzaStatus> got = GetBackupStateFromInfoOutput(c.output);
    ASSERT_TRUE(got.ok()) << c.output << ": " << got.error().Message();
    EXPECT_EQ(got->Status, c.want.Status) << c.output;
    EXPECT_EQ(got->Description, c.want.Description) << c.output;
    EXPECT_EQ(got->Percent, c.want.Percent) << c.output;
  }
}

TEST(GetBackupStateFromInfoOutput, RefusesOutputWithoutAStatusLine) {
  struct Case {
    const char* output;
    const char* error;
  };
  // The first message means nothing stands on the line after the stanza line, even if a status
  // follows further down. The second means that line has text in no accepted form; the 5% case is
  // refused rather than read as a plain ok.
  const Case cases[] = {
      {"stanza: vtdb-seg0\n", "can't get repository status"},
      {"", "can't get repository status"},
      {"stanza: vtdb-seg0\n\n    status: ok\n", "can't get repository status"},
      {"stanza: vtdb-seg0\n    cipher: none\n", "can't get repository info - pgbackrest info output is empty"},
      {"stanza: vtdb-seg0\n    status: ok (running - 5% complete)\n",
       "can't get repository info - pgbackrest info output is empty"},
  };
  for (const Case& c : cases) {
    Result<StanzaStatus> got = GetBackupStateFromInfoOutput(c.output);
    ASSERT_FALSE(got.ok()) << c.output;
    EXPECT_EQ(got.error().Message(), c.error) << c.output;
  }
}

}  // namespace
}  // namespace savr::backup
