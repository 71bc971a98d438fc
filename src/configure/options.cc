#include "configure/options.h"

#include <array>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "common/format.h"
#include "common/system.h"

namespace savr {
namespace {

using TextField = std::pair<const char*, std::string Options::*>;
using NumberField = std::pair<const char*, int Options::*>;

const std::array kTextFields = {
    TextField{"type", &Options::Type},
    TextField{"path", &Options::Path},
    TextField{"buffer-size", &Options::BufferSize},
    TextField{"db-timeout", &Options::DBTimeout},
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

const std::array kNumberFields = {
    NumberField{"process-max", &Options::ProcessMax},
    NumberField{"compress-level", &Options::CompressLevel},
    NumberField{"compress-level-network", &Options::NetworkCompressLevel},
    NumberField{"storage_port", &Options::StoragePort},
};

// "line N" of a node, counted from 1 as editors do.
std::string LineOf(const YAML::Node& node) { return Sprintf("line %d", node.Mark().line + 1); }

Error NotFitting(const YAML::Node& node, const char* key, const char* kind) {
  return Error::New(Sprintf("yaml: %s: the value of %q is not %s", LineOf(node), key, kind));
}

}  // namespace

Result<Options> ParseOptions(const std::string& yaml_text) {
  YAML::Node root;
  try {
    root = YAML::Load(yaml_text);
  } catch (const YAML::Exception& e) {
    // The parser's own text names the position and the fault, not the value.
    return Error::New(Sprintf("yaml: line %d: %s", e.mark.line + 1, e.msg));
  }
  Options options;
  const YAML::Node& document = root;  // const lookups never add keys
  if (document.IsNull()) return options;
  if (!document.IsMap()) return Error::New(Sprintf("yaml: %s: the document is not a mapping", LineOf(document)));

  for (const auto& [key, field] : kTextFields) {
    YAML::Node value = document[key];
    if (!value || value.IsNull()) continue;
    if (!value.IsScalar()) return NotFitting(value, key, "a text");
    options.*field = value.Scalar();
  }
  for (const auto& [key, field] : kNumberFields) {
    YAML::Node value = document[key];
    if (!value || value.IsNull()) continue;
    try {
      if (!value.IsScalar()) return NotFitting(value, key, "an integer");
      options.*field = value.as<int>();
    } catch (const YAML::Exception&) {
      return NotFitting(value, key, "an integer");
    }
  }
  return options;
}

Result<Options> ReadOptionsFile(const std::string& path) {
  Result<std::string> text = Sys().ReadFile(path);
  if (!text.ok()) return text.error();
  return ParseOptions(*text);
}

}  // namespace savr
