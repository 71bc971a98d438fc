/*
 * Decodes the administrator's YAML into an Options value, driven by two tables that pair a key
 * with the member it fills: one for texts, one for numbers. ParseOptions loads the mapping, walks
 * the tables and stops at the first error, so a caller never sees half-filled options. A new
 * option needs a member in Options and a row here, and then a line in AddOptions before it reaches
 * the engine.
 */
#include "configure/options.h"

#include <array>
#include <utility>

#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "common/yaml_record.h"

namespace savr {
namespace {

using TextField = std::pair<const char*, std::string Options::*>;
using NumberField = std::pair<const char*, int Options::*>;

// Keys are matched exactly as spelled, hyphens and underscores included, and unknown keys are not
// reported: renaming one here would silently drop the value from existing files. Table order, not
// file order, decides which of several bad values is reported.
const std::array kTextFields = {
    TextField{"type", &Options::Type},
    TextField{"path", &Options::Path},
    TextField{"buffer-size", &Options::BufferSize},
    TextField{"db-timeout", &Options::DBTimeout},
    TextField{"io-timeout", &Options::IOTimeout},
    TextField{"archive-async", &Options::ArchiveAsync},
    TextField{"spool-path", &Options::SpoolPath},
    TextField{"archive-push-queue-max", &Options::ArchivePushQueueMax},
    TextField{"archive-get-queue-max", &Options::ArchiveGetQueueMax},
    TextField{"archive-timeout", &Options::ArchiveTimeout},
    TextField{"repo-retention-full-type", &Options::FullRetentionType},
    TextField{"repo-retention-full", &Options::FullRetention},
    TextField{"repo-retention-history", &Options::RetentionHistory},
    TextField{"repo-retention-archive-type", &Options::ArchiveRetentionType},
    TextField{"repo-retention-archive", &Options::ArchiveRetention},
    TextField{"compress-type", &Options::CompressType},
    TextField{"repo-cipher-type", &Options::CipherType},
    TextField{"repo-cipher-pass", &Options::CipherPass},
    TextField{"storage-upload-chunk-size", &Options::StorageUploadChunkSize},
    TextField{"bundle", &Options::Bundle},
    TextField{"bundle-limit", &Options::BundleLimit},
    TextField{"bundle-size", &Options::BundleSize},
    TextField{"storage_verify_tls", &Options::StorageVerifyTLS},
    TextField{"gcs_bucket", &Options::GCSBucket},
    TextField{"gcs_key", &Options::GCSKey},
    TextField{"gcs_endpoint", &Options::GCSEndpoint},
    TextField{"gcs_key_type", &Options::GCSKeyType},
    TextField{"s3_region", &Options::S3Region},
    TextField{"s3_bucket", &Options::S3Bucket},
    TextField{"s3_key", &Options::S3Key},
    TextField{"s3_key_secret", &Options::S3KeySecret},
    TextField{"s3_endpoint", &Options::S3Endpoint},
    TextField{"s3_uri_style", &Options::S3UriStyle},
    TextField{"azure_account", &Options::AzureAccount},
    TextField{"azure_key", &Options::AzureKey},
    TextField{"azure_container", &Options::AzureContainer},
    TextField{"azure_endpoint", &Options::AzureEndpoint},
    TextField{"azure_uri_style", &Options::AzureUriStyle},
    TextField{"azure_key_type", &Options::AzureKeyType},
    TextField{"ddboost_hostname", &Options::DataDomainHostname},
    TextField{"ddboost_username", &Options::DataDomainUserName},
    TextField{"ddboost_password", &Options::DataDomainPassword},
    TextField{"ddboost_storage_unit", &Options::DataDomainStorageUnit},
};

// A 0 written in the file cannot be told from a missing key; AddOptionalFieldNum leaves both out
// of the engine's file.
const std::array kNumberFields = {
    NumberField{"process-max", &Options::ProcessMax},
    NumberField{"compress-level", &Options::CompressLevel},
    NumberField{"compress-level-network", &Options::NetworkCompressLevel},
    NumberField{"storage_port", &Options::StoragePort},
};

}  // namespace

Result<Options> ParseOptions(const std::string& yaml_text) {
  Result<YAML::Node> document = LoadYamlMapping(yaml_text);
  if (!document.ok()) return document.error();
  Options options;
  const YAML::Node& mapping = *document;  // const lookups never add keys
  for (const auto& [key, field] : kTextFields) {
    // The member pointer picks the target: for "s3_bucket" the text goes into options.S3Bucket. An
    // absent key leaves the field empty, which also passes the check below.
    if (Error err = ReadYamlText(mapping, key, options.*field)) return err;
    // Every value becomes one line of the engine's INI files: a line break
    // would add lines (another section, a second repo1-path) of its own.
    if (HasControlCharacter(options.*field)) {
      return Error::New(Sprintf("yaml: line %d: the value of %q contains a line break or another control character",
                                mapping[key].Mark().line + 1, key));
    }
  }
  // No check for control characters here: an int cannot carry a line break into the engine's file.
  for (const auto& [key, field] : kNumberFields) {
    if (Error err = ReadYamlInt(*document, key, options.*field)) return err;
  }
  return options;
}

Result<Options> ReadOptionsFile(const std::string& path) {
  Result<std::string> text = Sys().ReadFile(path);
  if (!text.ok()) return text.error();
  return ParseOptions(*text);
}

}  // namespace savr
