#pragma once
// The repository configuration file: where and how every instance's stanza
// keeps its backups and WAL. Read from the administrator's YAML file.

#include <string>

#include "common/error.h"

namespace savr {

// Every key is optional to the reader; a missing key leaves the field empty
// or 0, and 0 in an integer field means "not given".
struct Options {
  std::string Type;
  std::string Path;
  int ProcessMax = 0;
  std::string BufferSize;
  std::string DBTimeout;
  std::string IOTimeout;
  std::string ArchiveAsync;
  std::string SpoolPath;
  std::string ArchivePushQueueMax;
  std::string ArchiveGetQueueMax;
  std::string ArchiveTimeout;
  std::string FullRetentionType;
  std::string FullRetention;
  std::string RetentionHistory;
  std::string ArchiveRetentionType;
  std::string ArchiveRetention;
  std::string CompressType;
  int CompressLevel = 0;
  int NetworkCompressLevel = 0;
  // The engine's encryption of the repository: a cipher ("aes-256-cbc", or
  // "none") and its passphrase, a secret like the object stores' keys.
  std::string CipherType;
  std::string CipherPass;
  std::string StorageUploadChunkSize;
  std::string Bundle;
  std::string BundleLimit;
  std::string BundleSize;
  std::string StorageVerifyTLS;
  int StoragePort = 0;
  std::string GCSBucket;
  std::string GCSKey;
  std::string GCSEndpoint;
  std::string GCSKeyType;
  std::string S3Region;
  std::string S3Bucket;
  std::string S3Key;
  std::string S3KeySecret;
  std::string S3Endpoint;
  std::string S3UriStyle;
  std::string AzureAccount;
  std::string AzureKey;
  std::string AzureContainer;
  std::string AzureEndpoint;
  std::string AzureUriStyle;
  std::string AzureKeyType;
  std::string DataDomainHostname;
  std::string DataDomainUserName;
  std::string DataDomainPassword;
  std::string DataDomainStorageUnit;
};

// Decodes the YAML text. Unknown keys are ignored; a document that is not a
// mapping, or a value that does not fit its field (text in an integer field,
// a list in a text field), is an error. Errors never quote a value.
Result<Options> ParseOptions(const std::string& yaml_text);

// Reads and decodes the repository configuration file.
Result<Options> ReadOptionsFile(const std::string& path);

}  // namespace savr
