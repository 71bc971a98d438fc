/*
 * Builds the engine configuration of one instance as a single INI section named after its stanza.
 * ConstructPgbackrestConfigForSegment starts with the keys that do not come from the repository
 * type, and AddOptions adds the administrator's options, ending with those of the chosen type,
 * which it takes from a table. The small Add functions hold the rules for empty values: an error
 * for a mandatory key, no line for an optional one. IniSection::Render turns the result into text,
 * and GetDatabaseUser supplies the user name the section needs.
 */
#include "configure/pgbackrest_config.h"

#include <array>
#include <string_view>

#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "engine/pgbackrest_commands.h"
#include "home/directories.h"

namespace savr {
namespace {

// In seconds, the engine's unit for this option: 100 hours.
constexpr const char* kDefaultDBTimeout = "360000";
// The engine retries a failed connection or a stalled transfer for about four
// times its I/O timeout (60 s by default, so 4 minutes for every file it
// touches) before it gives up: an object store that is gone fails a command
// within a minute instead, and a transfer still has to stall 15 s to fail.
constexpr const char* kObjectStoreIOTimeout = "15";

// Data Domain Boost takes only these buffer sizes.
constexpr std::array<std::string_view, 7> kDDBoostBufferSizes = {"16KiB",  "32KiB",  "64KiB", "128KiB",
                                                                 "256KiB", "512KiB", "1MiB"};

// Data Domain Boost is not counted here, so it gets neither the upload chunk size nor the short
// I/O timeout.
bool IsObjectStore(const std::string& type) { return type == "gcs" || type == "s3" || type == "azure"; }

// One row of the table below: the engine's key, the option that holds its value, and whether an
// empty value is an error.
struct TypeKey {
  const char* key;
  std::string Options::*field;
  bool required;
};

// The keys of each repository type, in the file's order; posix has none.
const std::vector<std::pair<std::string, std::vector<TypeKey>>>& RepositoryTypeKeys() {
  // Built on the first call and shared afterwards. Rows are checked in order, so an s3 repository
  // lacking both region and bucket is reported for its region. The empty posix entry is needed:
  // without it AddOptions would call posix an unknown type.
  static const std::vector<std::pair<std::string, std::vector<TypeKey>>> kTypes = {
      {"posix", {}},
      {"s3",
       {{"repo1-s3-region", &Options::S3Region, true},
        {"repo1-s3-endpoint", &Options::S3Endpoint, true},
        {"repo1-s3-bucket", &Options::S3Bucket, true},
        {"repo1-s3-key", &Options::S3Key, true},
        {"repo1-s3-key-secret", &Options::S3KeySecret, true},
        {"repo1-s3-uri-style", &Options::S3UriStyle, false}}},
      {"gcs",
       {{"repo1-gcs-bucket", &Options::GCSBucket, true},
        // A key file path or the key itself, so no absolute-path rule.
        {"repo1-gcs-key", &Options::GCSKey, true},
        {"repo1-gcs-key-type", &Options::GCSKeyType, false},
        {"repo1-gcs-endpoint", &Options::GCSEndpoint, false}}},
      {"azure",
       {{"repo1-azure-account", &Options::AzureAccount, true},
        {"repo1-azure-key", &Options::AzureKey, true},
        {"repo1-azure-container", &Options::AzureContainer, true},
        {"repo1-azure-endpoint", &Options::AzureEndpoint, false},
        {"repo1-azure-uri-style", &Options::AzureUriStyle, false},
        {"repo1-azure-key-type", &Options::AzureKeyType, false}}},
      {"ddboost",
       {{"repo1-ddboost-hostname", &Options::DataDomainHostname, true},
        {"repo1-ddboost-username", &Options::DataDomainUserName, true},
        {"repo1-ddboost-password", &Options::DataDomainPassword, true},
        {"repo1-ddboost-storage-unit", &Options::DataDomainStorageUnit, true}}},
  };
  return kTypes;
}

// The cipher type as given; the passphrase, required, only with a type that
// encrypts: a passphrase beside no encryption would protect nothing.
Error AddCipherFields(IniSection& section, const Options& o) {
  // By case: "aes-256-cbc" with a passphrase writes both keys, and without one fails; "none" alone
  // writes just the type; a passphrase beside "none" or beside no type at all fails. The errors
  // name the type or the key, never the passphrase.
  AddOptionalField(section, "repo1-cipher-type", o.CipherType);
  if (RepositoryEncrypted(o.CipherType)) return AddMandatoryField(section, "repo1-cipher-pass", o.CipherPass);
  if (o.CipherPass.empty()) return {};
  if (o.CipherType.empty()) return Error::New("missing config option: repo1-cipher-type");
  return Error::New(Sprintf("option 'repo1-cipher-pass' is not valid with repo1-cipher-type %s", o.CipherType));
}

}  // namespace

// Anything but an empty text or "none" counts as encrypting, so an unknown cipher name also
// demands a passphrase.
bool RepositoryEncrypted(const std::string& cipher_type) { return !cipher_type.empty() && cipher_type != "none"; }

// Values are written as they are, without quoting or escaping, so none may hold a line break;
// ParseOptions and GetDatabaseUser refuse such values beforehand.
std::string IniSection::Render() const {
  std::string text = "[" + Name + "]\n";
  for (const auto& [key, value] : Keys) text += key + "=" + value + "\n";
  return text;
}

Error AddMandatoryField(IniSection& section, const std::string& key, const std::string& value) {
  if (value.empty()) return Error::New(Sprintf("missing config option: %s", key));
  section.Add(key, value);
  return {};
}

void AddOptionalField(IniSection& section, const std::string& key, const std::string& value) {
  if (!value.empty()) section.Add(key, value);
}

void AddOptionalFieldNum(IniSection& section, const std::string& key, int number) {
  if (number != 0) section.Add(key, Sprintf("%d", number));
}

Error AddPathField(IniSection& section, const std::string& key, const std::string& composed,
                   const std::string& written) {
  // Tests what the administrator wrote, not the composed path: an empty path composes to
  // "/vtseg0", which would pass as absolute. A relative "backups" composes to "backups/vtseg0" and
  // is refused below.
  if (written.empty()) return Error::New(Sprintf("missing config option: %s", key));
  if (composed.empty() || composed[0] != '/') {
    return Error::New(Sprintf("option '%s' is not an absolute path: %s", key, composed));
  }
  section.Add(key, composed);
  return {};
}

// Fills the section step by step, so after an error it may be partly filled; the caller drops it
// then.
Error AddOptions(IniSection& section, int content_id, const Options& o) {
  auto in_content = [content_id](const Error& cause) {
    return Error::Wrap(Sprintf("unable to add options to the config file for content %d", content_id), cause);
  };
  if (Error err = AddMandatoryField(section, "repo1-type", o.Type)) return in_content(err);
  // Each content gets a directory of its own in the repository: "/backup" becomes "/backup/vtseg3"
  // for content 3.
  if (Error err = AddPathField(section, "repo1-path", Sprintf("%s/vtseg%d", o.Path, content_id), o.Path)) {
    return in_content(err);
  }
  AddOptionalField(section, "archive-async", o.ArchiveAsync);
  AddOptionalField(section, "spool-path", o.SpoolPath);
  AddOptionalField(section, "archive-push-queue-max", o.ArchivePushQueueMax);
  AddOptionalField(section, "archive-get-queue-max", o.ArchiveGetQueueMax);
  AddOptionalField(section, "archive-timeout", o.ArchiveTimeout);
  AddOptionalField(section, "repo1-retention-full-type", o.FullRetentionType);
  AddOptionalField(section, "repo1-retention-full", o.FullRetention);
  AddOptionalField(section, "repo1-retention-history", o.RetentionHistory);
  AddOptionalField(section, "repo1-retention-archive-type", o.ArchiveRetentionType);
  AddOptionalField(section, "repo1-retention-archive", o.ArchiveRetention);
  AddOptionalField(section, "repo1-storage-verify-tls", o.StorageVerifyTLS);
  AddOptionalFieldNum(section, "repo1-storage-port", o.StoragePort);
  AddOptionalField(section, "repo1-bundle", o.Bundle);
  AddOptionalField(section, "repo1-bundle-limit", o.BundleLimit);
  AddOptionalField(section, "repo1-bundle-size", o.BundleSize);
  // For the other repository types a given chunk size is left out without an error.
  if (IsObjectStore(o.Type)) AddOptionalField(section, "repo1-storage-upload-chunk-size", o.StorageUploadChunkSize);
  // A value from the administrator wins for every type. Without one, an object store gets 15,
  // while other types get no line and keep the engine's own default.
  AddOptionalField(section, "io-timeout",
                   o.IOTimeout.empty() && IsObjectStore(o.Type) ? kObjectStoreIOTimeout : o.IOTimeout);
  AddOptionalFieldNum(section, "process-max", o.ProcessMax);

  if (o.Type == "ddboost" && !o.BufferSize.empty()) {
    bool allowed = false;
    // Compared as text, not as a size: "1MiB" passes, but "1024KiB" is refused although it means
    // the same.
    for (std::string_view size : kDDBoostBufferSizes) allowed = allowed || o.BufferSize == size;
    if (!allowed) return Error::New("buffer-size should be less than or equal to 1MiB for repo-type \"ddboost\"");
  }
  AddOptionalField(section, "buffer-size", o.BufferSize);
  AddOptionalField(section, "compress-type", o.CompressType);
  AddOptionalFieldNum(section, "compress-level", o.CompressLevel);
  AddOptionalFieldNum(section, "compress-level-network", o.NetworkCompressLevel);
  if (Error err = AddCipherFields(section, o)) return in_content(err);

  // The matching type returns from inside the loop, so coming out of it means that no entry has
  // this name. Being last, that error shows only when the checks above have passed.
  for (const auto& [type, keys] : RepositoryTypeKeys()) {
    if (type != o.Type) continue;
    for (const TypeKey& k : keys) {
      if (!k.required) {
        // The dot binds tighter than ".*", so this reads the member of o that k.field points to.
        AddOptionalField(section, k.key, o.*k.field);
      } else if (Error err = AddMandatoryField(section, k.key, o.*k.field)) {
        return in_content(err);
      }
    }
    return {};
  }
  return Error::New(Sprintf("unknown repository type: %s", o.Type));
}

Result<IniSection> ConstructPgbackrestConfigForSegment(int content_id, const std::string& db_user,
                                                       const Options& options) {
  IniSection section{pgbackrest::StanzaName(content_id), {}};
  section.Add("pg1-socket-path", "/tmp");
  section.Add("pg1-user", db_user);
  // These directories are worked out on this host and written into the files of all hosts, so the
  // paths have to be valid everywhere.
  section.Add("log-path", GetLogsDir());
  section.Add("savr-state-path", GetStateDir());
  section.Add("lock-path", GetEngineLockDir());
  section.Add("db-timeout", options.DBTimeout.empty() ? kDefaultDBTimeout : options.DBTimeout);
  if (Error err = AddOptions(section, content_id, options)) {
    return Errorf("unable to construct pgbackrest config for segment: %s", err);
  }
  return section;
}

// Follows the order of PostgreSQL's own clients: PGUSER first, then the name of the operating
// system account. An empty PGUSER counts as not set.
Result<std::string> GetDatabaseUser() {
  std::string user = Sys().Getenv("PGUSER");
  // The user becomes a line of every engine configuration file.
  if (HasControlCharacter(user)) {
    return Error::New(Sprintf("PGUSER %q contains a line break or another control character", user));
  }
  if (!user.empty()) return user;
  Result<UserAccount> account = Sys().CurrentUser();
  if (!account.ok()) return account.error();
  return account->name;
}

}  // namespace savr
