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
  // Every statement run is appended to `log` when one is given.
  explicit FakeConnection(std::map<std::string, Result<dbconn::Rows>> answers,
                          std::vector<dbconn::Sql>* log = nullptr)
      : answers_(std::move(answers)), log_(log) {}
  Result<dbconn::Rows> Run(const dbconn::Sql& statement) override {
    if (log_ != nullptr) log_->push_back(statement);
    auto found = answers_.find(statement.Text);
    if (found == answers_.end()) return dbconn::Rows{};
    return found->second;
  }

 private:
  std::map<std::string, Result<dbconn::Rows>> answers_;
  std::vector<dbconn::Sql>* log_;
};

inline dbconn::Rows OneValue(const std::string& column, const std::string& value) {
  return dbconn::Rows{{column}, {{value}}};
}

inline std::map<std::string, Result<dbconn::Rows>> BannerAnswer(const std::string& banner) {
  return {{"SELECT pg_catalog.version() AS versionstring", OneValue("versionstring", banner)}};
}

// Records every connection text and every statement run on its
// connections; `refuse` decides which connections fail.
class FakeDriver : public dbconn::Driver {
 public:
  std::vector<std::string> texts;
  std::vector<dbconn::Sql> statements;
  std::function<Error(const std::string& text)> refuse = [](const std::string&) { return Error(); };
  std::map<std::string, Result<dbconn::Rows>> answers =
      BannerAnswer("PostgreSQL 12.12 (Vantari Database 7.3.0 build dev) on x86_64");

  Result<std::unique_ptr<dbconn::Connection>> Connect(const std::string& text) override {
    texts.push_back(text);
    if (Error err = refuse(text)) return err;
    return std::unique_ptr<dbconn::Connection>(std::make_unique<FakeConnection>(answers, &statements));
  }
};

}  // namespace savr::testing
