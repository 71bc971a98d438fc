/*
 * Loads the cluster's layout and version from the coordinator into the program's current state,
 * which reports and version-dependent steps read later. ConfigureCluster does the work over one
 * short-lived connection and asks CheckVersionCompatibility before it publishes the version.
 */
#include "cluster/setup.h"

#include "common/format.h"
#include "common/system.h"
#include "common/version.h"
#include "log/vtlog.h"

namespace savr::setup {
namespace {

constexpr char kClusterInfoError[] = "error occurred while getting cluster info";

}  // namespace

Error DBConnectionError(const std::string& message) {
  return Error::New(Sprintf("%s: error connecting to db: %s", kClusterInfoError, message), ErrorKind::kDBConnection);
}

Error ConfigureCluster(bool include_mirrors) {
  dbconn::DBConn conn = dbconn::NewDBConnFromEnvironment("postgres");
  if (Error err = conn.Connect(1)) return DBConnectionError(err.Message());
  // conn closes itself on every way out.
  if (Error err = conn.Exec("SET application_name TO 'savr';")) return err;
  Result<std::vector<cluster::SegConfig>> rows = cluster::GetSegmentConfiguration(conn, include_mirrors);
  // Returning here leaves the previous current cluster in place, since it is replaced only below.
  if (!rows.ok()) return Errorf("%s: %s", kClusterInfoError, rows.error());
  VTDBCluster() = cluster::NewCluster(*rows);
  if (Error err = CheckVersionCompatibility(conn.Version)) {
    return Errorf("%s: %s", kClusterInfoError, err);
  }
  // Set only after the gate has passed, so a refused version never becomes the current one.
  VTDBVersion() = conn.Version;
  conn.Close();
  return {};
}

Error CheckVersionCompatibility(const dbconn::VTDBVersion& version) {
  if (Sys().Getenv("SAVR_BYPASS_VTDB_VERSION_CHECK") == "true") {
    vtlog::Debug("Bypassing VTDB version check because $SAVR_BYPASS_VTDB_VERSION_CHECK was set to true");
    return {};
  }
  // The gap is 7.0.0 up to but not including 7.3.0: 7.2.4 is refused here, while 6.27.1 and 7.3.0
  // pass both tests.
  if (version.AtLeast("7") && version.Before("7.3.0")) {
    return Error::New(Sprintf("minimum supported VTDB7 version is %s for savr version %s but detected VTDB version %s",
                              "7.3.0", kVersion, version.VersionString));
  }
  // This also catches major versions below 6, with the same message.
  if (version.Before("6.27.1")) {
    return Error::New(Sprintf("minimum supported VTDB6 version is %s for savr version %s but detected VTDB version %s",
                              "6.27.1", kVersion, version.VersionString));
  }
  return {};
}

}  // namespace savr::setup
