/*
 * Builds the configure command group with its backup, restore and validate commands, plus three
 * hidden commands below backup that run single stages by hand. AttachConfigureCommand creates the
 * group and passes it to one builder per subcommand. Each builder adds its leaf first, then the
 * options and the rules between them, and sets the usage last. The lambdas translate parsed
 * options into plain arguments or a flags struct and leave the work to functions declared
 * elsewhere.
 */
#include "commands/attach.h"
#include "commands/leaf_outcome.h"
#include "common/format.h"
#include "configure/stages.h"
#include "configure/vtdb_gucs.h"
#include "home/directories.h"
#include "recovery/configure_restore.h"
#include "shell/cli/patterns.h"

namespace savr::commands {
namespace {

using cli::Command;

// Adds the stages as children of backup, so they are reached as, for example, "savr configure
// backup vtdb-gucs". According to their help texts the backup command runs the same stages itself.
// They are meant for developers and support, which is why each one is marked hidden.
void AttachHiddenBackupStages(Command& backup) {
  Command& pgbackrest = cli::AddLeafCommand(
      backup,
      {"pgbackrest", "Create pgbackrest configuration files for the VTDB primary cluster",
       "\nThe \"savr configure backup pgbackrest\" command is a hidden\ndeveloper/support command to manually create "
       "the pgbackrest\nconfiguration files for the primary cluster. It is automatically\ncalled as part of the "
       "\"savr configure backup\" command.",
       ""},
      {"error occurred while configuring pgbackrest",
       [] {
    // The message contains a path, so it is produced by a lambda. GetConfigDir is then called when
    // the message is needed, not while the commands are being attached. The stages with a fixed
    // message use Outcome instead.
    return Sprintf(
        "Successfully created pgbackrest configuration files for backup at %s for the VTDB primary "
        "cluster",
        GetConfigDir());
       },
       nullptr, false, true},
      [](const cli::ParsedOptions& options) { return DoPgbackrestConfigure(false, options.GetString("config-file")); });
  // Set on the returned command, since the texts passed to AddLeafCommand have no place for it.
  // Hiding changes what help lists, not whether the command can be run.
  pgbackrest.hidden = true;
  // Required outright, unlike in the backup command, because this stage has no --reconfigure
  // option that could supply the path. For the same reason the lambda above passes a fixed false.
  pgbackrest
      .AddString("config-file",
                 "Specifies the location of the configuration file that governs where\n    savr should put backup "
                 "files and WAL archive files.")
      .Required();
  cli::SetUsage(pgbackrest);

  // Registers no options of its own, so the lambda ignores the parsed options and calls the stage
  // without arguments.
  Command& stanza = cli::AddLeafCommand(
      backup,
      {"pgbackrest-stanza", "Create pgbackrest stanzas for the VTDB primary cluster",
       "\nThe \"savr configure backup pgbackrest-stanza\" command is a hidden\ndeveloper/support command to manually "
       "create the pgbackrest stanzas\nfor the primary cluster. It is automatically called as part of the\n\"savr "
       "configure backup\" command.",
       ""},
      Outcome("error occurred while creating pgbackrest stanzas",
              "Successfully created stanzas for the VTDB primary cluster"),
      [](const cli::ParsedOptions&) { return DoPgbackrestStanza(); });
  stanza.hidden = true;
  cli::SetUsage(stanza);

  // Running this stage restarts the primary cluster, as its help text warns, so it is not a
  // harmless way to inspect the settings.
  Command& gucs = cli::AddLeafCommand(
      backup,
      {"vtdb-gucs", "Configure WAL archiving GUCs for the VTDB primary cluster",
       "\nThe \"savr configure backup vtdb-gucs\" command is a hidden\ndeveloper/support command to manually "
       "configure the WAL archiving GUCs\nfor the primary cluster. It is automatically called as part of the\n\"savr "
       "configure backup\" command. Note that this command will\nautomatically restart the primary cluster to reload "
       "the GUCs.",
       ""},
      Outcome("error occurred while configuring GUCs", "Successfully configured VTDB GUCs and enabled WAL archiving"),
      [](const cli::ParsedOptions&) { return DoVTDBGucs(); });
  gucs.hidden = true;
  cli::SetUsage(gucs);
}

// Here backup is both a command that runs and the parent of the hidden stages. Its two path
// options are alternatives, and the one that was given also decides the mode.
void AttachConfigureBackup(Command& configure) {
  Command& backup = cli::AddLeafCommand(
      configure,
      {"backup", "Configure the primary cluster for backup",
       "\nThe \"savr configure backup\" command configures the primary cluster for\nbackup. Note that the primary "
       "cluster automatically restarts as part\nof this command.",
       "  # Specify the location of the configuration file for configuring backup behavior\n  savr configure backup "
       "--config-file $HOME/config.yml\n\n  # To reconfigure the SAVR configuration files for backup\n  savr "
       "configure backup --reconfigure $HOME/config.yml"},
      Outcome("error occurred while configuring for backup", "Successfully finished configuration steps for backup",
              true),
      [](const cli::ParsedOptions& options) {
    // Whichever option was given supplies the path, and its name sets the flag. With
    // "--reconfigure new.yml" the call is DoConfigureBackup(true, "new.yml"); with "--config-file
    // new.yml" it is DoConfigureBackup(false, "new.yml"). This relies on the option rules below,
    // which keep the two from being combined.
    bool reconfigure = options.Changed("reconfigure");
    return DoConfigureBackup(reconfigure, options.GetString(reconfigure ? "reconfigure" : "config-file"));
      });
  backup.AddString("config-file",
                   "Specifies the location of the configuration file that governs where\n    savr should put backup "
                   "files and WAL archive files. Template files can\n    be found in \"/usr/local/savr/templates\".");
  backup.AddString("reconfigure",
                   "Specifies the location of the configuration file\n    for reconfiguring the SAVR configuration "
                   "files found in\n    \"/usr/local/savr/configs\".");
  // The two rules together mean exactly one: the first rejects a command line with neither option,
  // the second rejects one with both. Marking config-file as required instead would make
  // --reconfigure unusable.
  backup.MarkOneRequired({"config-file", "reconfigure"});
  backup.MarkMutuallyExclusive({"config-file", "reconfigure"});
  AttachHiddenBackupStages(backup);
  cli::SetUsage(backup);
}

// The recovery cluster is either newly created from a configuration file or an existing one, and
// the user has to choose. config-file is needed in both cases and stands outside that choice.
void AttachConfigureRestore(Command& configure) {
  Command& restore = cli::AddLeafCommand(
      configure,
      {"restore", "Configure the recovery cluster for restore",
       "\nThe \"savr configure restore\" command configures the recovery cluster\nfor restore.",
       "  # Tell SAVR to restore by spinning up a new recovery cluster, using the\n  # configuration file specified in "
       "$HOME/recovery-cluster-config.yml.\n  savr configure restore --config-file $HOME/config.yml "
       "--recovery-cluster-config-file $HOME/recovery-cluster-config.yml\n\n  # Tell SAVR to restore using the "
       "existing cluster.\n  savr configure restore --config-file $HOME/config.yml --use-existing-cluster"},
      Outcome("error occurred while configuring for restore", "Successfully finished configuration steps for restore",
              true),
      [](const cli::ParsedOptions& options) {
    // The flags struct carries the path of the cluster file and also whether each of the two
    // cluster options was given, so the restore code can tell the choice apart without looking at
    // the parsed options.
    recovery::ConfigureRestoreFlags flags;
    flags.ConfigFile = options.GetString("config-file");
    flags.RecoveryClusterConfigFile = options.GetString("recovery-cluster-config-file");
    flags.RecoveryClusterConfigFileGiven = options.Changed("recovery-cluster-config-file");
    flags.UseExistingClusterGiven = options.Changed("use-existing-cluster");
    return recovery::DoConfigureRestore(flags);
      });
  restore
      .AddString("config-file",
                 "Specifies the location of the configuration file that governs where\n    savr should look for "
                 "backup files and WAL archive files. Template\n    files can be found in "
                 "\"/usr/local/savr/templates\".")
      .Required();
  restore.AddString("recovery-cluster-config-file",
                    "Tells Vantari Disaster Recovery to initialize a new cluster to use\n    as the recovery cluster. "
                    "Specifies the location of the configuration\n    file that governs what the new cluster\u2019s "
                    "configuration should look\n    like after a restore, including such details as datadirs, port\n "
                    "   numbers, and hostnames, among other things. Template files can be\n    found in "
                    "\"/usr/local/savr/templates\". Cannot be passed with the\n    --use-existing-cluster option.");
  restore.AddBool("use-existing-cluster",
                  "Tells Vantari Disaster Recovery to use the existing cluster as the\n    recovery cluster. Cannot be "
                  "passed with the\n    --recovery-cluster-config-file option.");
  // Exactly one of the two cluster options must be given. There is no default, so a user never
  // starts a new cluster or reuses the existing one just by leaving an option out.
  restore.MarkOneRequired({"use-existing-cluster", "recovery-cluster-config-file"});
  restore.MarkMutuallyExclusive({"use-existing-cluster", "recovery-cluster-config-file"});
  cli::SetUsage(restore);
}

// Takes no options; the lambda drops the parsed ones and returns the result of DoValidate.
void AttachConfigureValidate(Command& configure) {
  Command& validate = cli::AddLeafCommand(
      configure,
      {"validate", "Validate that the primary cluster has been configured correctly for archiving and backups",
       "\nThe \"savr configure validate\" command validates that the primary\ncluster has been configured correctly "
       "for archiving and backups.",
       "  # Validate that the primary cluster has been configured correctly\n  savr configure validate"},
      Outcome("error occurred while validating configurations and connection to the repository",
              "Successfully validated the configurations and connection to the repository"),
      [](const cli::ParsedOptions&) { return DoValidate(); });
  cli::SetUsage(validate);
}

}  // namespace

// The group has no action of its own and only holds the subcommands. They are attached in the
// order in which help lists them, so moving these calls changes the help output.
void AttachConfigureCommand(Command& parent) {
  Command& configure = cli::AddGroupCommand(
      parent, {"configure", "Configure the database cluster for backup or restore",
               "\nThe \"savr configure backup\" command configures the primary cluster for\nbackup. Note that once "
               "savr configure backup has run, the primary\ncluster automatically restarts.\n\nThe \"savr configure "
               "restore\" command configures the recovery cluster\nfor restore.\n\nThe \"savr configure validate\" "
               "command validates that the primary\ncluster has been configured correctly for archiving and backups.",
               ""});
  AttachConfigureBackup(configure);
  AttachConfigureRestore(configure);
  AttachConfigureValidate(configure);
  cli::SetUsage(configure);
}

}  // namespace savr::commands
