/*
 * Checks the text conversions for backup labels, restore point names, times given as text, and
 * sizes; no command is run. Most tests are tables: each row's input goes through one or two
 * functions, and in several of them an empty expected field marks an input to be refused, with the
 * message held in another field. Labels and restore point names are read separately and come
 * together in RestorePoint::ToString, which renders both or returns an error message as its text.
 */
#include "catalog/segment_repo.h"

#include <gtest/gtest.h>

namespace savr::segment_repo {
namespace {

TEST(BackupLabel, TypeAndTimestamp) {
  struct Case {
    std::string label;
    std::string type;       // empty: error expected
    std::string timestamp;  // or the error message
  };
  // The last letter decides the type, and for a full label everything before it is the timestamp,
  // so even xF passes as full with timestamp x. An incremental's timestamp is the part after the
  // underscore; without one the type is still found but the timestamp is refused.
  const Case cases[] = {
      {"20220919-122516F", "full", "20220919-122516"},
      {"20220919-122516F_20220919-122550I", "incr", "20220919-122550"},
      {"xF", "full", "x"},
      {"", "", "backup label cannot be empty"},
      {"20240101-000000D", "", "invalid backup label"},
      {"20220919-122550I", "incr", "invalid backup label"},  // incremental without its full label
  };
  for (const Case& c : cases) {
    Result<std::string> type = GetBackupType(c.label);
    Result<std::string> timestamp = GetBackupTimestamp(c.label);
    if (c.type.empty()) {
      EXPECT_EQ(type.error().Message(), c.timestamp) << c.label;
    } else {
      EXPECT_EQ(*type, c.type) << c.label;
    }
    EXPECT_EQ(timestamp.ok() ? *timestamp : timestamp.error().Message(), c.timestamp) << c.label;
  }
}

TEST(BackupLabel, Validation) {
  EXPECT_TRUE(ValidateFullBackupLabel("20220919-122516F"));
  EXPECT_FALSE(ValidateFullBackupLabel("20220919-122516F_20220919-122550I"));
  // As long as a valid label, but with seven digits on each side of the dash: the grouping counts,
  // not just the length and the characters.
  EXPECT_FALSE(ValidateFullBackupLabel("2022091-1225160F"));
  EXPECT_FALSE(ValidateFullBackupLabel(" 20220919-122516F"));
  EXPECT_TRUE(ValidateIncrementalBackupLabel("20220919-122516F_20220919-122550I"));
  EXPECT_FALSE(ValidateIncrementalBackupLabel("20220919-122516F"));
  EXPECT_FALSE(ValidateIncrementalBackupLabel("20220919-122516F_20220919-122550F"));
}

TEST(BackupTime, FormsFromTheLabelByType) {
  struct Case {
    std::string type;
    std::string label;
    std::string short_form;  // or the message after "can't parse backup label: "
    std::string long_form;   // empty when an error is expected
  };
  // The type field, not the label, picks the expected form, so a good label under the wrong type
  // is refused. An incremental shows its own time, 12:25:50, not its full backup's 12:25:16. The
  // date must also exist: February 29 passes in 2024 and fails in 2023.
  const Case cases[] = {
      {"full", "20220919-122516F", "20220919-122516", "September 19 2022, 12:25:16"},
      {"incr", "20220919-122516F_20220919-122550I", "20220919-122550", "September 19 2022, 12:25:50"},
      {"full", "20240229-000000F", "20240229-000000", "February 29 2024, 00:00:00"},
      {"incr", "20220919-122516F", "incorrect format for incremental backup label", ""},
      {"full", "20220919-122516F_20220919-122550I", "incorrect format for full backup label", ""},
      {"diff", "20220919-122516F", "backup type diff is not supported", ""},
      {"full", "20221319-122516F", "parsing time \"20221319-122516F\": month out of range", ""},
      {"full", "20230229-122516F", "parsing time \"20230229-122516F\": day out of range", ""},
      {"full", "20220919-252516F", "parsing time \"20220919-252516F\": hour out of range", ""},
  };
  for (const Case& c : cases) {
    Backup backup;
    backup.Type = c.type;
    backup.Label = c.label;
    Result<std::string> short_form = backup.GetFormattedTimestamp();
    Result<std::string> long_form = backup.GetFormattedTime();
    if (c.long_form.empty()) {
      EXPECT_EQ(short_form.error().Message(), "can't parse backup label: " + c.short_form) << c.label;
      EXPECT_EQ(long_form.error().Message(), "can't parse backup label: " + c.short_form) << c.label;
    } else {
      EXPECT_EQ(*short_form, c.short_form) << c.label;
      EXPECT_EQ(*long_form, c.long_form) << c.label;
    }
  }
}

TEST(RestorePointTime, ReadsTheTimeBeforeTheSuffix) {
  EXPECT_EQ(*GetFormattedRestorePointTime("20231121-172843R"), "November 21 2023, 17:28:43");
  EXPECT_EQ(*GetFormattedRestorePointTime("20231121-172843R_savr_full_backup"), "November 21 2023, 17:28:43");
  EXPECT_EQ(*GetFormattedRestorePointTime("20231121-172843R_it's mine"), "November 21 2023, 17:28:43");
  // The R is required and so are the seconds; what follows the R is free, as the names above show.
  for (const std::string name : {"latest", "20231121-172843", "20231121-1728R"}) {
    Result<std::string> time = GetFormattedRestorePointTime(name);
    ASSERT_FALSE(time.ok()) << name;
    EXPECT_EQ(time.error().Message().rfind("can't parse restore point name: ", 0), 0u) << name;
  }
}

// The key has the same 15 characters that a restore point name begins with, so plain string
// comparison puts it in time order with names.
TEST(RestorePointTimeGiven, TakesBothFormsAsTheTextNamesBeginWith) {
  struct Case {
    std::string text;
    std::string key;  // empty: refused with the message
    std::string message;
  };
  // There are two stages with different messages: the whole text must fit one of the two forms,
  // then its numbers must be in range. "20261217-140000R" fails the first for its extra letter;
  // "20261217-146000" passes it and fails the second for minute 60. 24:00:00 is not taken as
  // midnight.
  const Case cases[] = {
      {"20261217-140000", "20261217-140000", ""},
      {"2026-12-17 14:00:00", "20261217-140000", ""},
      {"2024-02-29 23:59:59", "20240229-235959", ""},
      {"2026-12-17 14:00", "",
       "invalid format for time \"2026-12-17 14:00\", should be: YYYYMMDD-HHMMSS or YYYY-MM-DD HH:MM:SS"},
      {"2026-12-17T14:00:00", "",
       "invalid format for time \"2026-12-17T14:00:00\", should be: YYYYMMDD-HHMMSS or YYYY-MM-DD HH:MM:SS"},
      {" 20261217-140000", "",
       "invalid format for time \" 20261217-140000\", should be: YYYYMMDD-HHMMSS or YYYY-MM-DD HH:MM:SS"},
      {"20261217-140000R", "",
       "invalid format for time \"20261217-140000R\", should be: YYYYMMDD-HHMMSS or YYYY-MM-DD HH:MM:SS"},
      {"", "", "invalid format for time \"\", should be: YYYYMMDD-HHMMSS or YYYY-MM-DD HH:MM:SS"},
      {"20261317-140000", "", "invalid time \"20261317-140000\": month out of range"},
      {"2023-02-29 12:00:00", "", "invalid time \"2023-02-29 12:00:00\": day out of range"},
      {"2026-12-17 24:00:00", "", "invalid time \"2026-12-17 24:00:00\": hour out of range"},
      {"20261217-146000", "", "invalid time \"20261217-146000\": minute out of range"},
  };
  for (const Case& c : cases) {
    Result<std::string> key = ParseRestorePointTime(c.text);
    if (c.key.empty()) {
      ASSERT_FALSE(key.ok()) << c.text;
      EXPECT_EQ(key.error().Message(), c.message);
    } else {
      ASSERT_TRUE(key.ok()) << c.text << ": " << key.error().Message();
      EXPECT_EQ(*key, c.key);
    }
  }
}

TEST(FormattedSize, UnitsAndRounding) {
  struct Case {
    double bytes;
    std::string text;
  };
  // Each unit is 1024 of the one before, and the unit is chosen before rounding: 1048575 is one
  // byte short of 1 MB, so it stays in KB as 1023.999 and prints as 1024.00. TB is the largest
  // unit, so 2^51 bytes print as 2048.00 TB.
  const Case cases[] = {
      {0, "0.00 B"},
      {512, "512.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1073741824, "1.00 GB"},
      {1099511627776.0, "1.00 TB"},
      {1125899906842624.0 * 2, "2048.00 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFormattedSize(c.bytes), c.text) << c.bytes;
}

TEST(RestorePointText, RendersTwoLinesOrTheError) {
  RestorePoint point;
  point.Name = "20231121-172843R";
  point.Backup.Type = "full";
  point.Backup.Label = "20220919-122516F";
  EXPECT_EQ(point.ToString(),
            "November 21 2023, 17:28:43 (restore point: 20231121-172843R)\n"
            "\tfull backup: September 19 2022, 12:25:16 (backup_label: 20220919-122516F)\n\n");

  point.Backup.Type = "incr";
  point.Backup.Label = "20220919-122516F_20220920-010203I";
  EXPECT_EQ(point.ToString(),
            "November 21 2023, 17:28:43 (restore point: 20231121-172843R)\n"
            "\tincremental backup: September 20 2022, 01:02:03 (backup_label: 20220919-122516F_20220920-010203I)\n\n");

  point.Backup.Type = "diff";
  // The error takes the place of both lines; the valid restore point name is not rendered.
  EXPECT_EQ(point.ToString(), "can't parse backup label: backup type diff is not supported");
  // The type is still "diff", so both parts are now bad, and the name's error has to be the one
  // reported.
  point.Name = "latest";
  EXPECT_EQ(point.ToString().rfind("can't parse restore point name: ", 0), 0u);
}

}  // namespace
}  // namespace savr::segment_repo
