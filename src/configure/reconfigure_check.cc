/*
 * Compares a new set of options with the settings in the coordinator's stored configuration file
 * and returns the first difference as an error. The file must exist and type and path must match;
 * port, encryption and object store then follow, each compared only when the step before passed.
 * The compare helpers return Result<bool>, which keeps a setting that differs apart from one that
 * could not be read.
 */
#include "configure/reconfigure_check.h"

#include <charconv>
#include <string>

#include "common/format.h"
#include "common/system.h"
#include "configure/pgbackrest_config.h"
#include "engine/pgbackrest_commands.h"
#include "home/engine_setting.h"

namespace savr {
namespace {

// The directory above the last component, as a cleaned path.
std::string ParentDir(const std::string& path) {
  // For example "/backups/savr" gives "/backups", "/savr" gives "/" and "savr" gives ".".
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return CleanPath(path.substr(0, slash));
}

// The stored value must equal the new one; a failed read is returned.
Result<bool> StoredEquals(const std::string& key, const std::string& value) {
  Result<std::string> stored = GetConfiguredParam(key);
  if (!stored.ok()) return stored.error();
  return *stored == value;
}

// Like StoredEquals, but a key missing from the stored file accepts any value.
Result<bool> StoredEqualsIfPresent(const std::string& key, const std::string& value) {
  Result<bool> present = CheckConfigParamExists(key);
  if (!present.ok()) return present.error();
  if (!*present) return true;
  return StoredEquals(key, value);
}

// A stored file without a port, or with an empty one, accepts any new port. Otherwise the stored
// text is compared as a number, so "022" equals 22.
Error CheckStoragePort(int port) {
  Result<bool> present = CheckConfigParamExists("repo1-storage-port");
  if (!present.ok()) return present.error();
  if (!*present) return {};
  Result<std::string> stored = GetConfiguredParam("repo1-storage-port");
  if (!stored.ok()) return stored.error();
  if (stored->empty()) return {};
  int stored_port = 0;
  const char* end = stored->data() + stored->size();
  auto [next, ec] = std::from_chars(stored->data(), end, stored_port);
  // from_chars stops at the first character that is not a digit, so "22x" sets no error code but
  // leaves next short of end. A number too large for int is caught by ec.
  if (ec != std::errc() || next != end) {
    return Error::New(Sprintf("stored repo1-storage-port %q is not an integer", *stored));
  }
  if (stored_port != port) return Error::New("repository storage port should be same as the existing one");
  return {};
}

// Turns the repository type into a list of rules, one per key, and stops at the first that fails.
// A type with no branch here leaves the list empty and passes, so a new object store needs its own
// branch to be compared.
Error CheckObjectStore(const Options& o) {
  struct Rule {
    const char* key;
    std::string value;
    bool only_if_stored;
    const char* mismatch;
  };
  constexpr const char* kS3 = "S3 repository's bucket, endpoint, and region should be same as the existing one";
  std::vector<Rule> rules;
  if (o.Type == "s3") {
    rules = {{"repo1-s3-region", o.S3Region, false, kS3},
             {"repo1-s3-endpoint", o.S3Endpoint, false, kS3},
             {"repo1-s3-bucket", o.S3Bucket, false, kS3}};
  } else if (o.Type == "gcs") {
    rules = {
        {"repo1-gcs-bucket", o.GCSBucket, false, "GCS repository's bucket should be same as the existing one"},
        {"repo1-gcs-endpoint", o.GCSEndpoint, true, "GCS repository's endpoint should be same as the existing one"}};
  } else if (o.Type == "azure") {
    rules = {{"repo1-azure-container", o.AzureContainer, false,
              "Azure repository's container should be same as the existing one"},
             {"repo1-azure-endpoint", o.AzureEndpoint, true,
              "Azure repository's endpoint should be same as the existing one"}};
  }
  for (const Rule& rule : rules) {
    Result<bool> same =
        rule.only_if_stored ? StoredEqualsIfPresent(rule.key, rule.value) : StoredEquals(rule.key, rule.value);
    if (!same.ok()) return same.error();
    if (!*same) return Error::New(rule.mismatch);
  }
  return {};
}

// The engine reads a repository only as it was written: encrypted, with the
// same cipher and passphrase, or plain. The stored passphrase is compared,
// never shown.
Error CheckEncryptionUnchanged(const Options& o) {
  Result<std::string> type = GetConfiguredKey("repo1-cipher-type");
  if (!type.ok()) return type.error();
  // Both sides go through RepositoryEncrypted, so a type that is not given and one spelled "none"
  // count as equal.
  bool encrypted = RepositoryEncrypted(*type);
  if (encrypted != RepositoryEncrypted(o.CipherType)) {
    return Error::New(
        encrypted ? "repository encryption should be same as the existing one: the existing repository is encrypted "
                    "and the engine cannot read its files without its repo-cipher-type and repo-cipher-pass"
                  : "repository encryption should be same as the existing one: the existing repository is not "
                    "encrypted and the engine cannot encrypt the files it holds");
  }
  // Both sides are plain here, so there is no cipher or passphrase to compare.
  if (!encrypted) return {};
  Result<std::string> pass = GetConfiguredKey("repo1-cipher-pass");
  if (!pass.ok()) return pass.error();
  if (*type != o.CipherType || *pass != o.CipherPass) {
    return Error::New("repository encryption type and passphrase should be same as the existing ones");
  }
  return {};
}

Error CheckRepositoryUnchanged(const Options& o) {
  // -1 is the coordinator's content id. Testing for the file first gives a missing configuration
  // its own message in place of a failed read.
  if (!Sys().PathExists(pgbackrest::ConfigFilePath(-1))) {
    return Error::New("Cluster's SAVR configuration file(s) do not exist");
  }
  Result<std::string> type = GetConfiguredParam("repo1-type");
  if (!type.ok()) return type.error();
  Result<std::string> path = GetConfiguredParam("repo1-path");
  if (!path.ok()) return path.error();
  // The stored path has one component more than the option: o.Path "/backups" matches a stored
  // "/backups/savr". The comparison is by text and only the stored side is cleaned here, so o.Path
  // must come in cleaned form.
  if (o.Type != *type || o.Path != ParentDir(*path)) {
    return Error::New(
        "repository path and repository type provided in the config file should be same as the "
        "existing one.");
  }
  if (Error err = CheckStoragePort(o.StoragePort)) return err;
  if (Error err = CheckEncryptionUnchanged(o)) return err;
  return CheckObjectStore(o);
}

}  // namespace

Error validateReconfigureOptions(const Options& options) {
  if (Error err = CheckRepositoryUnchanged(options)) {
    return Error::Wrap("error occurred while validating configuration file", err);
  }
  return {};
}

}  // namespace savr
