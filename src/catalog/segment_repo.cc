/*
 * Reads times out of backup labels and restore point names, and formats times and sizes for
 * display. A text is first compared with a fixed layout, then its digits are cut out by position
 * into a LabelTime, then the fields are checked for range. That order matters, because the digit
 * and month helpers do not check their input. GetTimestamp picks the part of a label to read from
 * the backup's type, and the methods of Backup and RestorePoint build on it. Times stay as
 * written, with no time zone applied, and failures come back as errors.
 */
#include "catalog/segment_repo.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/format.h"

namespace savr::segment_repo {
namespace {

// True when text has the shape of layout, where 'd' stands for one digit.
bool MatchesLayout(std::string_view text, std::string_view layout) {
  // Equal length makes indexing layout valid below and also makes this a match of the whole text,
  // so a trailing suffix fails.
  if (text.size() != layout.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool ok = layout[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == layout[i];
    if (!ok) return false;
  }
  return true;
}

// The caller must have matched a layout first: characters are not checked and the range must lie
// within the text. For "20220919" with pos 4 and count 2 the value goes 0, then 0 * 10 + 9 = 9.
int Digits(std::string_view text, size_t pos, size_t count) {
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not: it divides by 100 but not by 400.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The digits of "YYYYMMDD-HHMMSS" at the start of the text.
LabelTime ReadLabelTime(std::string_view text) {
  // Position 8 holds the dash, so the hour starts at 9.
  return {Digits(text, 0, 4), Digits(text, 4, 2),  Digits(text, 6, 2),
          Digits(text, 9, 2), Digits(text, 11, 2), Digits(text, 13, 2)};
}

// The first field that is out of range, or none.
const char* OutOfRange(const LabelTime& t) {
  // The month goes first because DaysInMonth indexes its table with it. Hours, minutes and seconds
  // need no lower bound, since values read from digits cannot be negative.
  if (t.Month < 1 || t.Month > 12) return "month";
  if (t.Day < 1 || t.Day > DaysInMonth(t.Year, t.Month)) return "day";
  if (t.Hour > 23) return "hour";
  if (t.Minute > 59) return "minute";
  if (t.Second > 59) return "second";
  return nullptr;
}

// Reads "YYYYMMDD-HHMMSS" followed by the letter.
Result<LabelTime> ParseLabelTime(std::string_view text, char letter) {
  std::string layout = std::string("dddddddd-dddddd") + letter;
  // The letter must be the last character, so callers cut off any suffix beforehand.
  if (!MatchesLayout(text, layout)) {
    return Error::New(Sprintf("parsing time %q: not of the form YYYYMMDD-HHMMSS%s", text, std::string(1, letter)));
  }
  LabelTime t = ReadLabelTime(text);
  if (const char* field = OutOfRange(t)) return Error::New(Sprintf("parsing time %q: %s out of range", text, field));
  return t;
}

// Needs a month already checked to be 1 to 12.
std::string LongForm(const LabelTime& t) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  return Sprintf("%s %02d %04d, %02d:%02d:%02d", kMonths[t.Month - 1], t.Day, t.Year, t.Hour, t.Minute, t.Second);
}

// Reverses ReadLabelTime; the zero padding keeps each field at its fixed position.
std::string ShortForm(const LabelTime& t) {
  return Sprintf("%04d%02d%02d-%02d%02d%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

constexpr std::string_view kFullLayout = "dddddddd-ddddddF";
// A full label, an underscore and the increment's own time: 16 + 1 + 16 = 33 characters.
constexpr std::string_view kIncrementalLayout = "dddddddd-ddddddF_dddddddd-ddddddI";

}  // namespace

// Looks at the last letter only, so a result of "full" or "incr" says nothing about the rest of
// the label.
Result<std::string> GetBackupType(const std::string& label) {
  if (label.empty()) return Error::New("backup label cannot be empty");
  if (label.back() == 'F') return std::string("full");
  if (label.back() == 'I') return std::string("incr");
  return Error::New("invalid backup label");
}

Result<std::string> GetBackupTimestamp(const std::string& label) {
  Result<std::string> type = GetBackupType(label);
  if (!type.ok()) return type.error();
  // Cuts by letter without checking the digits: "20220919-122516F" gives "20220919-122516".
  if (*type == "full") return label.substr(0, label.find('F'));
  size_t underscore = label.find('_');
  if (underscore == std::string::npos) return Error::New("invalid backup label");
  size_t incremental = underscore + 1;
  return label.substr(incremental, label.find('I', incremental) - incremental);
}

// Checks the shape only: month 13 passes here and is refused later by ParseLabelTime.
bool ValidateFullBackupLabel(const std::string& label) { return MatchesLayout(label, kFullLayout); }

bool ValidateIncrementalBackupLabel(const std::string& label) { return MatchesLayout(label, kIncrementalLayout); }

std::string BackupTypeWord(const std::string& type) { return type == "incr" ? "incremental" : type; }

Result<LabelTime> GetTimestamp(const Backup& backup) {
  // The Type field decides, not the label's last letter, so a label that does not fit its type is
  // an error.
  if (backup.Type == "full") {
    if (!ValidateFullBackupLabel(backup.Label)) return Error::New("incorrect format for full backup label");
    return ParseLabelTime(backup.Label, 'F');
  }
  if (backup.Type == "incr") {
    if (!ValidateIncrementalBackupLabel(backup.Label)) {
      return Error::New("incorrect format for incremental backup label");
    }
    // The time wanted is the increment's own, after the underscore:
    // "20220919-122516F_20220920-080000I" is read as "20220920-080000I".
    return ParseLabelTime(std::string_view(backup.Label).substr(backup.Label.find('_') + 1), 'I');
  }
  return Error::New(Sprintf("backup type %s is not supported", backup.Type));
}

Result<std::string> Backup::GetFormattedTimestamp() const {
  // Goes through a full parse, so unlike GetBackupTimestamp it refuses a label with an impossible
  // date.
  Result<LabelTime> t = GetTimestamp(*this);
  if (!t.ok()) return Error::Wrap("can't parse backup label", t.error());
  return ShortForm(*t);
}

Result<std::string> Backup::GetFormattedTime() const {
  Result<LabelTime> t = GetTimestamp(*this);
  if (!t.ok()) return Error::Wrap("can't parse backup label", t.error());
  return LongForm(*t);
}

Result<std::string> GetFormattedRestorePointTime(const std::string& name) {
  size_t r = name.find('R');
  // Keeps the text up to and including the first R: in "20220919-122516R_daily" r is 15, so 16
  // characters remain. A name without an R is passed on whole and refused by ParseLabelTime.
  std::string_view time_part = std::string_view(name).substr(0, r == std::string::npos ? name.size() : r + 1);
  Result<LabelTime> t = ParseLabelTime(time_part, 'R');
  if (!t.ok()) return Error::Wrap("can't parse restore point name", t.error());
  return LongForm(*t);
}

Result<std::string> ParseRestorePointTime(const std::string& text) {
  std::string key = text;
  if (MatchesLayout(text, "dddd-dd-dd dd:dd:dd")) {
    // The offsets step over the separators: "2022-09-19 12:25:16" becomes "20220919-122516".
    key = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) + "-" + text.substr(11, 2) + text.substr(14, 2) +
          text.substr(17, 2);
  } else if (!MatchesLayout(text, "dddddddd-dddddd")) {
    return Error::New(Sprintf("invalid format for time %q, should be: YYYYMMDD-HHMMSS or YYYY-MM-DD HH:MM:SS", text));
  }
  // Either form is now 15 characters in label order, so one range check serves both; the message
  // quotes the text as it was given.
  if (const char* field = OutOfRange(ReadLabelTime(key))) {
    return Error::New(Sprintf("invalid time %q: %s out of range", text, field));
  }
  return key;
}

std::string GetFormattedSize(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  // Small sizes leave before the logarithm, which is minus infinity for 0; zero prints as "0.00
  // B".
  if (bytes < 1024) return Sprintf("%.2f %s", bytes, kUnits[0]);
  // Beyond TB the text stays in TB.
  int exponent = std::min(static_cast<int>(std::log(bytes) / std::log(1024.0)), 4);
  // 1536 has exponent 1 and prints as "1.50 KB"; 2048 TB would have exponent 5, is held at 4 and
  // prints as "2048.00 TB".
  return Sprintf("%.2f %s", bytes / std::pow(1024.0, exponent), kUnits[exponent]);
}

// The name is read before the backup's label, so when neither can be read the name's message is
// returned.
std::string RestorePoint::ToString() const {
  Result<std::string> point_time = GetFormattedRestorePointTime(Name);
  if (!point_time.ok()) return point_time.error().Message();
  Result<std::string> backup_time = Backup.GetFormattedTime();
  if (!backup_time.ok()) return backup_time.error().Message();
  return Sprintf("%s (restore point: %s)\n\t%s backup: %s (backup_label: %s)\n\n", *point_time, Name,
                 BackupTypeWord(Backup.Type), *backup_time, Backup.Label);
}

}  // namespace savr::segment_repo
