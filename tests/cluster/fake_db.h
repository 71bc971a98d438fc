#pragma once
// A driver whose connections answer from a table of statements, for tests
// that simulate connecting and querying.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cluster/dbconn.h"

namespace savr::testing {

class FakeConnection : public dbconn::Connection {
 public:
  explicit FakeConnection(std::map<std::string, Result<dbconn::Rows>> answers) : answers_(std::move(answers)) {}
  Result<dbconn::Rows> Run(const dbconn::Sql& statement) override {
    auto found = answers_.find(statement.Text);
    if (found == answers_.end()) return dbconn::Rows{};
    return found->second;
  }

 private:
  std::map<std::string, Result<dbconn::Rows>> answers_;
};

inline dbconn::Rows OneValue(const std::string& column, const std::string& value) {
  return dbconn::Rows{{column}, {{value}}};
}

inline std::map<std::string, Result<dbconn::Rows>> BannerAnswer(const std::string& banner) {
  return {{"SELECT pg_catalog.version() AS versionstring", OneValue("versionstring", banner)}};
}

// Records every connection text; `refuse` decides which ones fail.
class FakeDriver : public dbconn::Driver {
 public:
  std::vector<std::string> texts;
  std::function<Error(const std::string& text)> refuse = [](const std::string&) { return Error(); };
  std::map<std::string, Result<dbconn::Rows>> answers =
      BannerAnswer("PostgreSQL 12.12 (Vantari Database 7.3.0 build dev) on x86_64");

  Result<std::unique_ptr<dbconn::Connection>> Connect(const std::string& text) override {
    texts.push_back(text);
    if (Error err = refuse(text)) return err;
    return std::unique_ptr<dbconn::Connection>(std::make_unique<FakeConnection>(answers));
  }
};

}  // namespace savr::testing
