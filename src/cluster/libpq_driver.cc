/*
 * Implements the database driver interface on libpq. Connect splits a connection text into pairs,
 * sends those libpq knows as client keywords and packs the rest into the options keyword, then
 * wraps the open session in a connection object. That object owns the PGconn and runs one
 * statement at a time, copying each result into Rows before the libpq result is freed. Failures
 * come back as errors with trimmed text.
 */
#include <libpq-fe.h>
#include <cctype>
#include <set>
#include <utility>

#include "cluster/dbconn.h"
#include "common/format.h"

namespace savr::dbconn {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// key=value pairs of a connection text; values bare or in single quotes,
// with backslash escapes in both.
Result<Pairs> SplitConnectionText(const std::string& text) {
  Pairs pairs;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  // Blanks are skipped before every test of the condition, so trailing blanks end the loop instead
  // of starting another key.
  for (skip_blanks(); i < text.size(); skip_blanks()) {
    size_t eq = text.find('=', i);
    if (eq == std::string::npos)
      return Error::New(Sprintf("missing \"=\" after %q in connection text", text.substr(i)));
    std::string key = text.substr(i, eq - i);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    i = eq + 1;
    // Blanks after the equals sign are skipped too, so an empty value must be written as '' when
    // another pair follows: in "a= b=1" the value of a is "b=1".
    skip_blanks();
    std::string value;
    bool quoted = i < text.size() && text[i] == '\'';
    if (quoted) ++i;
    for (; i < text.size(); ++i) {
      char c = text[i];
      // A quoted value ends at the next quote and may hold blanks; a bare one ends at the first
      // blank.
      if (quoted ? c == '\'' : std::isspace(static_cast<unsigned char>(c))) break;
      // The character after a backslash is taken as it is and not tested as an end, so 'it\'s'
      // gives it's. A backslash that ends the text stands for itself.
      if (c == '\\' && i + 1 < text.size()) c = text[++i];
      value += c;
    }
    if (quoted) {
      // Reaching the end of the text here means the loop never met the closing quote.
      if (i >= text.size()) return Error::New("unterminated quoted string in connection text");
      ++i;
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

// The option names the linked libpq accepts, asked of the library once, on the first call. The
// names are copied because the option array is freed right after.
const std::set<std::string>& ClientKeywords() {
  static const std::set<std::string> keywords = [] {
    std::set<std::string> names;
    PQconninfoOption* options = PQconndefaults();
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) names.insert(o->keyword);
    PQconninfoFree(options);
    return names;
  }();
  return keywords;
}

// A value inside the options keyword, where blanks and backslashes are escaped.
std::string OptionValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || std::isspace(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

// Drops the newline with which libpq messages usually end; a null message gives an empty text.
std::string TrimmedMessage(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

class LibpqConnection : public Connection {
 public:
  explicit LibpqConnection(PGconn* conn) : conn_(conn) {}
  ~LibpqConnection() override { PQfinish(conn_); }
  // A copy would call PQfinish a second time on the same connection.
  LibpqConnection(const LibpqConnection&) = delete;
  LibpqConnection& operator=(const LibpqConnection&) = delete;

  Result<Rows> Run(const Sql& statement) override {
    PGresult* result;
    // Without parameters the text may hold several statements separated by semicolons, and the
    // result is that of the last one run; PQexecParams accepts only one statement.
    if (statement.Params.empty()) {
      result = PQexec(conn_, statement.Text.c_str());
    } else {
      std::vector<const char*> values;
      // A null pointer sends NULL. The others point into statement.Params, which outlives the
      // blocking call.
      for (const Cell& p : statement.Params) values.push_back(p ? p->c_str() : nullptr);
      // The null type array leaves the parameter types to the server, and the final 0 asks for
      // results as text, the form the cells hold.
      result = PQexecParams(conn_, statement.Text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                            nullptr, nullptr, 0);
    }
    // ReadResult copies all it needs, error text included, so the result can be cleared before
    // returning.
    Result<Rows> rows = ReadResult(result);
    PQclear(result);
    return rows;
  }

 private:
  Result<Rows> ReadResult(PGresult* result) {
    ExecStatusType status = PQresultStatus(result);
    // An empty statement counts as success with no rows. Any status outside these three is an
    // error, the COPY ones included.
    if (result == nullptr || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)) {
      return StatementError(result);
    }
    Rows rows;
    int columns = PQnfields(result);
    for (int c = 0; c < columns; ++c) rows.Columns.push_back(PQfname(result, c));
    int count = PQntuples(result);
    rows.Values.resize(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) {
      auto& row = rows.Values[static_cast<size_t>(r)];
      for (int c = 0; c < columns; ++c) {
        // PQgetvalue returns an empty string for NULL, so only this test keeps NULL apart from an
        // empty text.
        if (PQgetisnull(result, r, c)) row.emplace_back();
        else row.emplace_back(std::string(PQgetvalue(result, r, c), static_cast<size_t>(PQgetlength(result, r, c))));
      }
    }
    return rows;
  }

  // The server's report as "SEVERITY: message (SQLSTATE code)", or the client's text.
  Error StatementError(PGresult* result) {
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    // Errors raised by the client, such as a lost connection, have no primary field; their text
    // comes from the result or, if that is empty, from the connection.
    if (primary == nullptr) {
      std::string text = TrimmedMessage(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
      if (text.empty()) text = TrimmedMessage(PQerrorMessage(conn_));
      return Error::New(text);
    }
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
    const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return Error::New(Sprintf("%s: %s (SQLSTATE %s)", severity ? severity : "ERROR", primary, code ? code : ""));
  }

  PGconn* conn_;
};

class LibpqDriverImpl : public Driver {
 public:
  Result<std::unique_ptr<Connection>> Connect(const std::string& connection_text) override {
    Result<Pairs> pairs = SplitConnectionText(connection_text);
    if (!pairs.ok()) return pairs.error();
    std::vector<std::string> keys, values;
    std::string options;
    for (auto& [key, value] : *pairs) {
      if (key == "statement_cache_capacity") continue;  // libpq caches no statements
      // Other names would be refused by libpq as invalid options, so they travel as server
      // settings: search_path=x becomes "-c search_path=x".
      if (ClientKeywords().count(key)) {
        keys.push_back(key);
        values.push_back(value);
      } else {
        // A run-time parameter the session starts with.
        if (!options.empty()) options += ' ';
        options += "-c " + key + "=" + OptionValue(value);
      }
    }
    if (!options.empty()) {
      keys.push_back("options");
      values.push_back(options);
    }
    // The pointers are taken only once both string vectors are complete, since growing them could
    // move the strings. Null entries end the arrays.
    std::vector<const char*> key_ptrs, value_ptrs;
    for (size_t k = 0; k < keys.size(); ++k) {
      key_ptrs.push_back(keys[k].c_str());
      value_ptrs.push_back(values[k].c_str());
    }
    key_ptrs.push_back(nullptr);
    value_ptrs.push_back(nullptr);
    // The 0 turns off expansion of dbname, so a database name containing "=" is not read as a
    // connection text.
    PGconn* conn = PQconnectdbParams(key_ptrs.data(), value_ptrs.data(), 0);
    if (conn == nullptr) return Error::New("out of memory allocating a connection");
    if (PQstatus(conn) != CONNECTION_OK) {
      // The message belongs to the connection and must be copied before PQfinish, which is due
      // even after a failed attempt.
      Error err = Error::New(TrimmedMessage(PQerrorMessage(conn)));
      PQfinish(conn);
      return err;
    }
    return std::unique_ptr<Connection>(std::make_unique<LibpqConnection>(conn));
  }
};

}  // namespace

std::shared_ptr<Driver> LibpqDriver() {
  // One driver object is created on the first call and shared by all callers.
  static std::shared_ptr<Driver> driver = std::make_shared<LibpqDriverImpl>();
  return driver;
}

}  // namespace savr::dbconn
