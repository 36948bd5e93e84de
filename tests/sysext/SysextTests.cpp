// The extension installer: unit text and paths, the version files, systemd's answers read as
// properties, and activations against a fake systemd (and the real one where it runs for the user).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/base/Files.h"
#include "platform/base/MainQueue.h"
#include "platform/sysext/Command.h"
#include "platform/sysext/SystemdExtensionManager.h"
#include "platform/sysext/UnitFile.h"
#include "tests/sysext/support/FakeSystemd.h"

namespace tavelin::sysext {
namespace {

namespace fs = std::filesystem;
using testing::FakeSystemd;

// A fresh folder under /tmp that is removed with its contents when the object goes. Keep one owner
// for it, as the Installer fixture does with a unique_ptr: a copy would name the same folder, and
// the first destructor to run would remove it for both.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the real name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tavelin-sysext-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, because an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Replaces the whole file and creates missing parent folders first. The stream is a temporary, so
// it is flushed and closed at the end of the statement and a read right afterwards sees the text.
// Binary mode keeps the bytes as given.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string read(const fs::path& p) {
  std::error_code ec;
  return base::readFile(p, ec).value_or("<none>");
}

TEST(UnitFile, ProgramPathsAreQuotedSoThatNothingInThemExpands) {
  struct Case {
    const char* path;
    // The quoted word expected in the unit, or nullopt where the path must be refused.
    std::optional<std::string> word;
  };
  // Inside double quotes systemd still expands % specifiers and $ variables, so both are doubled,
  // and quotes and backslashes get a backslash. For example /home/%h/x becomes "/home/%%h/x".
  // Spaces and semicolons need only the quotes. Control characters, relative paths and bytes that
  // are not UTF-8 are refused: a newline would end the ExecStart line and let the rest of the path
  // become a setting of its own.
  const Case cases[] = {
      {"/home/ana/.local/lib/tavelin/tavelin-camera-extension", "\"/home/ana/.local/lib/tavelin/tavelin-camera-extension\""},
      {"/home/ana maría/x", "\"/home/ana maría/x\""},
      {"/home/%h/x", "\"/home/%%h/x\""},
      {"/home/$HOME/${X}", "\"/home/$$HOME/$${X}\""},
      {"/home/a\"b\\c", "\"/home/a\\\"b\\\\c\""},
      {"/home/a;rm -rf/x", "\"/home/a;rm -rf/x\""},
      {"/home/a\nExecStartPre=/bin/evil", std::nullopt},
      {"/home/a\tb", std::nullopt},
      {"relative/x", std::nullopt},
      {"/home/\xff\xfe/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(execWord(c.path), c.word);
  }
  auto text = unitFileText("/home/ana/.local/lib/tavelin/tavelin-camera-extension");
  ASSERT_TRUE(text);
  // The newline on both sides of the searched text makes the match a whole line, so a longer value
  // or a key with a prefix would not pass.
  EXPECT_NE(text->find("\nExecStart=\"/home/ana/.local/lib/tavelin/tavelin-camera-extension\"\n"), std::string::npos);
  EXPECT_NE(text->find("\nRestart=on-failure\n"), std::string::npos);
  // systemctl enable takes its links from the [Install] section; without WantedBy there would be
  // nothing to link the service to.
  EXPECT_NE(text->find("\n[Install]\nWantedBy=default.target\n"), std::string::npos);
  // A path that execWord refuses must give no unit text at all, not a unit with a gap in it.
  EXPECT_FALSE(unitFileText("/home/a\nb"));
}

TEST(InstallLayout, TheAppCountsAsInstalledOnlyInThePrefixBinFolder) {
  struct Case {
    const char* program;
    const char* prefix;
    bool inside;
  };
  // The program must stand directly in prefix/bin once the path is tidied: a trailing slash or a
  // "bin/.." detour changes nothing, while bin/sub and binx do not match. With the prefix "/" only
  // /bin counts, so /usr/bin/tavelin is outside. Relative and empty paths never count.
  const Case cases[] = {
      {"/usr/local/bin/tavelin", "/usr/local", true},
      {"/usr/local/bin/tavelin", "/usr/local/", true},
      {"/usr/local/bin/../bin/tavelin", "/usr/local", true},
      {"/usr/local/bin/sub/tavelin", "/usr/local", false},
      {"/usr/local/binx/tavelin", "/usr/local", false},
      {"/usr/local/tavelin", "/usr/local", false},
      {"/home/ana/src/tavelin/build/app/tavelin", "/usr/local", false},
      {"/usr/bin/tavelin", "/", false},
      {"/bin/tavelin", "/", true},
      {"bin/tavelin", "/usr/local", false},
      {"", "/usr/local", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " in " + c.prefix);
    EXPECT_EQ(liesInPrefix(c.program, c.prefix), c.inside);
  }
  EXPECT_FALSE(runsFromInstallPrefix()) << "a test program runs from the build tree";
}

// An install into any prefix counts: the program's folder's parent holds the bundle resources
// and the extension program; half of it, or a program elsewhere, does not.
TEST(InstallLayout, AnInstallIntoAnotherPrefixCountsByWhatStandsBesideTheProgram) {
  TempDir t;
  // The two trees differ in one thing: under "half" the extension's path exists but is a folder,
  // so a bare existence check would accept it wrongly.
  const fs::path whole = t.path / "whole", half = t.path / "half";
  fs::create_directories(whole / "share" / "tavelin");
  write(whole / "libexec" / "tavelin" / "tavelin-camera-extension", "x");
  fs::create_directories(half / "share" / "tavelin");
  fs::create_directories(half / "libexec" / "tavelin" / "tavelin-camera-extension");  // a folder, not the program
  // Neither tree gets a bin folder, so the answer rests on what stands beside it and not on the
  // app's own program being there.
  EXPECT_TRUE(standsInInstall(whole / "bin" / "tavelin"));
  EXPECT_FALSE(standsInInstall(half / "bin" / "tavelin"));
  // From bin/sub the folder one level up is whole/bin, which holds neither share nor libexec.
  EXPECT_FALSE(standsInInstall(whole / "bin" / "sub" / "tavelin"));
  EXPECT_FALSE(standsInInstall("bin/tavelin"));
  EXPECT_FALSE(standsInInstall(""));
}

TEST(InstallLayout, VersionFilesHoldTheirFirstLine) {
  TempDir t;
  struct Case {
    const char* bytes;
    std::optional<std::string> version;
  };
  // The first line counts, without the spaces and carriage return around it, so "  0.1.0
  // \r\nsecond\n" gives "0.1.0". An empty file or an empty first line gives no version. In the
  // last row the literal ends at its zero byte when it becomes a string, so the file holds just FF
  // FE, which is not valid UTF-8.
  const Case cases[] = {
      {"4\n", "4"}, {"  0.1.0 \r\nsecond\n", "0.1.0"}, {"", std::nullopt}, {"\n\n", std::nullopt},
      {"\xff\xfe\x00", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // The counter moves on only here, after the trace has taken it, so a failure's number is also
    // the number in the file's name.
    fs::path p = t.path / ("v" + std::to_string(n++));
    write(p, c.bytes);
    EXPECT_EQ(readVersionFile(p), c.version);
  }
  EXPECT_FALSE(readVersionFile(t.path / "missing"));
  EXPECT_EQ(versionFileOf("/a/tavelin-camera-extension"), fs::path("/a/tavelin-camera-extension.version"));

  auto layout = InstallLayout::forUser("io.example.CameraExtension");
  EXPECT_EQ(layout.unitName(), "io.example.CameraExtension.service");
  EXPECT_EQ(layout.unitPath().parent_path().filename(), "user");
  EXPECT_EQ(layout.installedProgram().filename(), layout.embeddedProgram.filename());
  EXPECT_EQ(layout.installedVersion().filename(), "tavelin-camera-extension.version");
  // The expected value is a macro set at compile time, so this compares the version file on disk
  // with what the tests were built for.
  EXPECT_EQ(readVersionFile(layout.embeddedVersion), TAVELIN_EXTENSION_VERSION) << "the build writes it";
  EXPECT_TRUE(std::string(extensionIdentifier()).ends_with(".CameraExtension"));
}

TEST(SystemdProperties, UnitStatesReadAsTheExtensionsProperties) {
  // Other=x stands for a key the parser does not know; it must be skipped without disturbing the
  // three that are kept.
  const auto status = parseUnitStatus("LoadState=loaded\nUnitFileState=enabled\nActiveState=active\nOther=x\n");
  EXPECT_EQ(status.loadState, "loaded");
  EXPECT_EQ(status.unitFileState, "enabled");
  EXPECT_EQ(status.activeState, "active");

  struct Case {
    const char* name;
    // The three texts are the load state, the unit file state and the active state, in that order.
    UnitStatus unit;
    std::optional<std::string> version;
    bool listed, enabled, awaiting, uninstalling;
  };
  // Either a known unit or a leftover version file is enough to be listed; with neither, the list
  // is empty. "enabled" and "linked" both count as enabled, even when the service has failed.
  // "masked" means that the user has yet to allow it. A unit that is gone while its program still
  // runs reads as uninstalling, but once the program is inactive it is just a leftover.
  const Case cases[] = {
      {"nothing", {"not-found", "", "inactive"}, std::nullopt, false, false, false, false},
      {"enabled and running", {"loaded", "enabled", "active"}, "4", true, true, false, false},
      {"enabled, crashed", {"loaded", "enabled", "failed"}, "4", true, true, false, false},
      {"linked", {"loaded", "linked", "active"}, "4", true, true, false, false},
      {"disabled", {"loaded", "disabled", "inactive"}, "4", true, false, false, false},
      {"masked", {"masked", "masked", "inactive"}, "4", true, false, true, false},
      {"unit gone, program running", {"not-found", "", "active"}, "4", true, false, false, true},
      {"unit gone, version left", {"not-found", "", "inactive"}, "4", true, false, false, false},
      {"unit without version file", {"loaded", "enabled", "active"}, std::nullopt, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = propertiesOf("id", c.unit, c.version);
    // An ASSERT, because the lines below index list[0], which an empty list does not have.
    ASSERT_EQ(list.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    EXPECT_EQ(list[0].identifier, "id");
    EXPECT_EQ(list[0].bundleVersion, c.version.value_or(""));
    EXPECT_EQ(list[0].unitFileState, c.unit.unitFileState);
    EXPECT_EQ(list[0].activeState, c.unit.activeState);
    EXPECT_EQ(list[0].enabled, c.enabled);
    EXPECT_EQ(list[0].awaitingUserApproval, c.awaiting);
    EXPECT_EQ(list[0].uninstalling, c.uninstalling);
  }
}

TEST(Command, RunsProgramsWithoutAShellAndKeepsWhatTheySay) {
  // The shell here is the program under test's own child, named by the caller. It gives different
  // text on each stream and a status other than 0 or 1, so swapped streams or a status reduced to
  // yes or no would show.
  auto r = runCommand({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 10);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.succeeded());

  // The arguments reach echo as they are. If a shell stood in between, $HOME would expand, the
  // semicolon would split the line and `id` would run.
  auto literal = runCommand({"echo", "$HOME; `id`"}, 10);
  EXPECT_TRUE(literal.succeeded());
  EXPECT_EQ(literal.out, "$HOME; `id`\n");

  // A program that cannot be started is told apart from one that ran and failed: started stays
  // false and the error names the program.
  auto missing = runCommand({"/nonexistent/tavelin-helper"}, 10);
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error.find("/nonexistent/tavelin-helper"), std::string::npos);

  auto slow = runCommand({"sleep", "30"}, 0.2);
  EXPECT_TRUE(slow.timedOut);
  // A run cut off by the limit has no exit status of its own, so it reports -1, which no program
  // can return.
  EXPECT_EQ(slow.exitStatus, -1);

  // A program that closes its output and lingers is still held to the limit.
  auto lingering = runCommand({"/bin/sh", "-c", "exec >&- 2>&-; sleep 30"}, 0.3);
  // The end of the output is not the end of the program: both pipes close at once here while the
  // sleep goes on for 30 seconds. A runner that stopped timing when the pipes closed would wait
  // all that time.
  EXPECT_TRUE(lingering.timedOut);
}

// One request's reports, in order.
struct Reports {
  std::vector<std::string> seen;
  std::optional<RequestError> error;
  std::vector<ExtensionProperties> found;
  std::vector<std::pair<std::string, std::string>> replacing;  // installed → replacement versions
  // What the replacing callback returns. Set it before the request is submitted.
  ReplacementAction answer = ReplacementAction::replace;
  // Set by finished, failed and foundProperties, which end a request. The replacing and
  // needsUserApproval callbacks leave it false, because the request goes on after them.
  bool done = false;

  // The callbacks capture this, so the Reports object must stay where it is and outlive the
  // request it is passed to.
  RequestCallbacks callbacks() {
    RequestCallbacks c;
    c.replacing = [this](const ExtensionProperties& a, const ExtensionProperties& b) {
      seen.push_back("replacing");
      replacing.emplace_back(a.bundleVersion, b.bundleVersion);
      return answer;
    };
    c.needsUserApproval = [this] { seen.push_back("needsUserApproval"); };
    c.finished = [this](RequestResult r) {
      seen.push_back("finished " + std::to_string(int(r)));
      done = true;
    };
    c.failed = [this](const RequestError& e) {
      seen.push_back("failed " + std::to_string(e.code));
      error = e;
      done = true;
    };
    c.foundProperties = [this](const std::vector<ExtensionProperties>& list) {
      seen.push_back("found " + std::to_string(list.size()));
      found = list;
      done = true;
    };
    return c;
  }
};

class Installer : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // A new app folder, home and fake systemd.
  void reset() {
    // The old manager goes first, while the folder and the fake systemd it works with are still
    // there.
    manager_.reset();
    dir_ = std::make_unique<TempDir>();
    systemd_ = std::make_shared<FakeSystemd>();
    const fs::path& root = dir_->path;
    layout_.identifier = "io.tavelin.test.CameraExtension";
    layout_.embeddedProgram = root / "app" / "libexec" / "tavelin-camera-extension";
    layout_.embeddedVersion = versionFileOf(layout_.embeddedProgram);
    layout_.unitFolder = root / "config" / "systemd" / "user";
    layout_.libraryFolder = root / "home" / ".local" / "lib" / "tavelin";
    write(layout_.embeddedProgram, "#!/bin/sh\n# version 4\nexec sleep 1000\n");
    ::chmod(layout_.embeddedProgram.c_str(), 0755);
    write(layout_.embeddedVersion, "4\n");
    // The fake decides on daemon-reload whether the unit is loaded by looking for this file, so it
    // must be the path the manager writes to. Otherwise enable would fail as for a missing unit.
    systemd_->unitPath = layout_.unitPath();
    SystemdExtensionManager::Options o;
    o.layout = layout_;
    // The shared pointer is captured by value, so the fake lives as long as the manager can call
    // it. The arguments begin with the verb, which the fake uses to look up failures.
    o.systemctl = [s = systemd_](const std::vector<std::string>& args) { return (*s)(args); };
    // Short enough that the masked unit's test, which pumps the queue for 0.2 seconds, leaves room
    // for about ten looks.
    o.approvalRecheckSeconds = 0.02;
    manager_ = std::make_unique<SystemdExtensionManager>(std::move(o));
  }
  // Submits one request and pumps the main queue until a report ends it, for at most 20 seconds.
  // An empty identifier means the layout's own. The ASSERT returns from this helper only, so after
  // a timeout the calling test still goes on to its own checks.
  void run(RequestKind kind, Reports& r, std::string identifier = "") {
    manager_->submit(kind, identifier.empty() ? layout_.identifier : identifier, r.callbacks());
    ASSERT_TRUE(base::mainQueue().runUntil([&] { return r.done; }, 20));
  }

 public:  // the failure cases arrange them
  // The cases reach these through an Installer&, and a test body is a class derived from
  // Installer, which C++ does not let touch protected members that way. Members are destroyed in
  // reverse order, so the manager goes before the fake and the folder, as in reset().
  std::unique_ptr<TempDir> dir_;
  InstallLayout layout_;
  std::shared_ptr<FakeSystemd> systemd_;
  std::unique_ptr<SystemdExtensionManager> manager_;
};

TEST_F(Installer, AFirstActivationInstallsEnablesAndStartsTheService) {
  Reports props;
  run(RequestKind::properties, props);
  EXPECT_EQ(props.seen, std::vector<std::string>{"found 0"});

  Reports r;
  run(RequestKind::activation, r);
  EXPECT_EQ(r.seen, std::vector<std::string>{"finished 0"}) << "nothing installed: nothing to replace";
  EXPECT_EQ(read(layout_.installedProgram()), read(layout_.embeddedProgram));
  EXPECT_EQ(fs::status(layout_.installedProgram()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read(layout_.installedVersion()), "4\n");
  // The unit names the installed copy and not the one inside the app, so the service does not
  // depend on where the app stands.
  EXPECT_EQ(read(layout_.unitPath()), *unitFileText(layout_.installedProgram()));
  const std::string unit = layout_.unitName();
  // The first show belongs to the properties request above and the second to the activation. The
  // reload must come before enable, because systemd, like the fake, can only enable a unit it has
  // read.
  EXPECT_EQ(systemd_->takeCalls(),
            (std::vector<std::string>{"show --property=LoadState --property=UnitFileState --property=ActiveState " + unit,
                                      "show --property=LoadState --property=UnitFileState --property=ActiveState " + unit,
                                      "daemon-reload", "enable " + unit, "restart " + unit}));

  Reports after;
  run(RequestKind::properties, after);
  ASSERT_EQ(after.found.size(), 1u);
  EXPECT_EQ(after.found[0].bundleVersion, "4");
  EXPECT_TRUE(after.found[0].enabled);
  EXPECT_EQ(after.found[0].activeState, "active");
  EXPECT_FALSE(after.found[0].awaitingUserApproval);
}

TEST_F(Installer, ASecondActivationReplacesAnOlderCopyOrLeavesItWhenCancelled) {
  Reports first;
  run(RequestKind::activation, first);
  // An older copy: version 3 with another program.
  write(layout_.installedVersion(), "3\n");
  write(layout_.installedProgram(), "old program");

  Reports cancelled;
  cancelled.answer = ReplacementAction::cancel;
  run(RequestKind::activation, cancelled);
  EXPECT_EQ(cancelled.seen, (std::vector<std::string>{"replacing", "failed 11"}));
  EXPECT_EQ(cancelled.error->domain, kErrorDomain);
  EXPECT_EQ(read(layout_.installedVersion()), "3\n") << "nothing replaced";
  EXPECT_EQ(read(layout_.installedProgram()), "old program");

  // Drops the calls of the two earlier activations, so that the list read below belongs to the
  // replacement alone.
  systemd_->takeCalls();
  Reports replaced;
  run(RequestKind::activation, replaced);
  EXPECT_EQ(replaced.seen, (std::vector<std::string>{"replacing", "finished 0"}));
  EXPECT_EQ(replaced.replacing, (std::vector<std::pair<std::string, std::string>>{{"3", "4"}}));
  EXPECT_EQ(read(layout_.installedVersion()), "4\n");
  EXPECT_EQ(read(layout_.installedProgram()), read(layout_.embeddedProgram));
  auto calls = systemd_->takeCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "restart " + layout_.unitName()) << "the running copy is restarted as the new one";
}

TEST_F(Installer, AMaskedUnitWaitsForTheUserToAllowIt) {
  systemd_->masked = true;
  Reports props;
  // Here the unit is masked and no version file is installed, and it must still be listed for the
  // app to tell the user about it.
  run(RequestKind::properties, props);
  ASSERT_EQ(props.found.size(), 1u);
  EXPECT_TRUE(props.found[0].awaitingUserApproval);

  Reports r;
  // Submitted directly because run() waits for a final report, and none comes while the unit stays
  // masked.
  manager_->submit(RequestKind::activation, layout_.identifier, r.callbacks());
  ASSERT_TRUE(base::mainQueue().runUntil([&] { return !r.seen.empty(); }, 20));
  base::mainQueue().runFor(0.2);  // it keeps looking, and asks only once
  EXPECT_EQ(r.seen, std::vector<std::string>{"needsUserApproval"});
  EXPECT_FALSE(fs::exists(layout_.unitPath()));
  {
    // The request is still open and the manager may be asking the fake for the state on its own
    // queue, so the flag changes under the fake's lock.
    std::lock_guard lock(systemd_->mutex);
    systemd_->masked = false;  // systemctl --user unmask
  }
  ASSERT_TRUE(base::mainQueue().runUntil([&] { return r.done; }, 20));
  EXPECT_EQ(r.seen, (std::vector<std::string>{"needsUserApproval", "finished 0"}));
}

TEST_F(Installer, FailuresCarryTheirCodeAndSayWhy) {
  struct Case {
    const char* name;
    std::function<void(Installer&)> arrange;
    RequestKind kind;
    int code;
    std::string description;  // its beginning
  };
  const Case cases[] = {
      {"no program in the app", [](Installer& t) { fs::remove(t.layout_.embeddedProgram); }, RequestKind::activation,
       kExtensionNotFound, "falta "},
      {"no version file in the app", [](Installer& t) { fs::remove(t.layout_.embeddedVersion); },
       RequestKind::activation, kExtensionNotFound, "falta "},
      {"no systemd for the user",
       [](Installer& t) { t.systemd_->failures["show"] = FakeSystemd::failed("Failed to connect to bus: No medium found"); },
       RequestKind::activation, kUnknown, "systemd no responde para este usuario (Failed to connect to bus: No medium found)"},
      {"properties without systemd",
       [](Installer& t) { t.systemd_->failures["show"] = FakeSystemd::failed("Failed to connect to bus: No medium found"); },
       RequestKind::properties, kUnknown, "systemd no responde para este usuario"},
      {"enable refused", [](Installer& t) { t.systemd_->failures["enable"] = FakeSystemd::failed("Access denied"); },
       RequestKind::activation, kUnknown, "systemctl enable: Access denied"},
      {"start job cancelled",
       [](Installer& t) { t.systemd_->failures["restart"] = FakeSystemd::failed("Job for x.service canceled."); },
       RequestKind::activation, kRequestCanceled, "systemctl restart: Job for x.service canceled."},
      {"library folder blocked by a file",
       [](Installer& t) { write(t.layout_.libraryFolder, "a file"); }, RequestKind::activation, kUnknown,
       "no se pudo crear "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases remove files or plant failures in the fake, so a new folder, fake and manager keep
    // one case from deciding the next. It must come before arrange, which would otherwise change
    // what is about to be thrown away.
    reset();
    c.arrange(*this);
    Reports r;
    run(c.kind, r);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.error->domain, kErrorDomain);
    EXPECT_EQ(r.error->code, c.code);
    // Only the beginning is compared, since some descriptions go on with a path in the temporary
    // folder.
    EXPECT_EQ(r.error->description.substr(0, c.description.size()), c.description) << r.error->description;
    // The enable and restart cases are left out because those calls come after the reload, when
    // the unit has already been written. The other activations fail before that point and must
    // leave no unit behind.
    if (c.kind == RequestKind::activation && c.code != kRequestCanceled && std::string(c.name) != "enable refused") {
      EXPECT_FALSE(fs::exists(layout_.unitPath())) << "no unit names what is not there";
    }
  }
  Reports other;
  // A properties request for an identifier the manager does not handle is an error, unlike the
  // empty list given for its own extension when nothing is installed.
  run(RequestKind::properties, other, "io.example.Other");
  ASSERT_TRUE(other.error);
  EXPECT_EQ(other.error->code, kExtensionNotFound);
}

// The same installer against the user's own systemd, where one runs (not in CI): the unit is
// written, enabled and started, and a second activation replaces an older version.
TEST(SystemdUser, InstallsAndReplacesARealUserService) {
  auto running = runCommand({"systemctl", "--user", "is-system-running"}, 10);
  // The text is judged and not the exit status, because systemctl returns a failure for
  // "degraded", which is good enough here. rfind with position 0 is a test of the beginning.
  if (!running.started || (running.out.rfind("running", 0) != 0 && running.out.rfind("degraded", 0) != 0))
    GTEST_SKIP() << "systemd does not run for this user: " << running.out << running.err << running.error;
  TempDir t;
  // The process id keeps the unit's name apart from other runs of the tests. The unit folder stays
  // the user's real one, since systemd has to find the unit there; the programs and versions below
  // go to the temporary folder.
  InstallLayout l = InstallLayout::forUser("io.tavelin.test" + std::to_string(getpid()) + ".CameraExtension");
  l.embeddedProgram = t.path / "app" / "tavelin-camera-extension";
  l.embeddedVersion = versionFileOf(l.embeddedProgram);
  l.libraryFolder = t.path / "lib";
  // exec makes the sleep the service's main process, with no shell left around it, and it lasts
  // long enough to be found active.
  write(l.embeddedProgram, "#!/bin/sh\nexec sleep 1000\n");
  ::chmod(l.embeddedProgram.c_str(), 0755);
  write(l.embeddedVersion, "2\n");
  SystemdExtensionManager::Options o;
  o.layout = l;
  SystemdExtensionManager manager(o);
  // The order matters: disable --now needs the unit file to find the links to remove, so the file
  // goes after it, and the reload then makes systemd forget the unit.
  auto cleanUp = [&] {
    runCommand({"systemctl", "--user", "disable", "--now", l.unitName()}, 30);
    std::error_code ec;
    fs::remove(l.unitPath(), ec);
    runCommand({"systemctl", "--user", "daemon-reload"}, 30);
  };
  auto activate = [&](Reports& r) {
    manager.submit(RequestKind::activation, l.identifier, r.callbacks());
    return base::mainQueue().runUntil([&] { return r.done; }, 60);
  };
  Reports first;
  ASSERT_TRUE(activate(first));
  EXPECT_EQ(first.seen, std::vector<std::string>{"finished 0"}) << (first.error ? first.error->description : "");
  EXPECT_TRUE(runCommand({"systemctl", "--user", "is-enabled", l.unitName()}, 30).succeeded());
  EXPECT_TRUE(runCommand({"systemctl", "--user", "is-active", l.unitName()}, 30).succeeded());

  // Rewriting just the version file is enough to make the installed copy look older: the
  // replacement must report 1 → 2 and put the version back to 2.
  write(l.installedVersion(), "1\n");
  Reports second;
  ASSERT_TRUE(activate(second));
  EXPECT_EQ(second.replacing, (std::vector<std::pair<std::string, std::string>>{{"1", "2"}}));
  EXPECT_EQ(readVersionFile(l.installedVersion()), "2");
  EXPECT_TRUE(runCommand({"systemctl", "--user", "is-active", l.unitName()}, 30).succeeded());
  cleanUp();
}

}  // namespace
}  // namespace tavelin::sysext
