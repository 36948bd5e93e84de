// Requests run one after another on the "tavelin.sysext" queue; their reports hop to the delegate
// executor, and an activation's question about the installed copy hops there and back.
#include "platform/sysext/SystemdExtensionManager.h"

#include <sys/stat.h>

#include <atomic>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/MainQueue.h"
#include "platform/sysext/UnitFile.h"

namespace tavelin::sysext {

namespace fs = std::filesystem;

namespace {

// Carries out requests about the extension by running systemctl and writing files on one serial
// queue, so two requests never touch the installation at the same time. submit queues either a
// property query or an activation. An activation checks the app's own copy, asks systemd for the
// unit's state, waits while the unit is masked, asks the delegate about an existing copy and then
// installs. Callbacks run on the delegate executor, and the shared Request carries them from step
// to step. Queued work holds the Impl alive, while the Impl holds the queue only weakly.
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// What a failed systemctl call says: its first line of error text, else its exit.
std::string whyFailed(const CommandResult& r) {
  // The order matters: a command that never started has no output or exit status, and one that
  // timed out is reported as such even if it had already printed something.
  if (!r.started) return r.error;
  if (r.timedOut) return "no terminó a tiempo";
  if (auto line = firstLine(r.err); !line.empty()) return line;
  return "salió con " + std::to_string(r.exitStatus);
}

bool oneOf(const std::string& s, std::initializer_list<const char*> values) {
  for (const char* v : values)
    if (s == v) return true;
  return false;
}

RequestError error(int code, std::string description) {
  RequestError e;
  e.code = code;
  e.description = std::move(description);
  return e;
}

}  // namespace

Systemctl userSystemctl() {
  return [](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, 30);
  };
}

// Reads "Key=value" lines in whatever order they come and ignores other keys and lines without
// "=". A property that is missing or has no value stays an empty string, which propertiesOf relies
// on.
UnitStatus parseUnitStatus(const std::string& out) {
  UnitStatus s;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // Steps over the line break. After a last line without one this lands past the size and ends
    // the loop.
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first "=", so a value may hold further ones: "A=b=c" gives "A" and "b=c".
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "LoadState") s.loadState = value;
    else if (key == "UnitFileState") s.unitFileState = value;
    else if (key == "ActiveState") s.activeState = value;
  }
  return s;
}

std::vector<ExtensionProperties> propertiesOf(const std::string& identifier, const UnitStatus& unit,
                                              const std::optional<std::string>& installedVersion) {
  // systemctl show also answers for a unit that does not exist, with LoadState=not-found, so a
  // successful call alone does not prove that the unit is there.
  const bool unitThere = !unit.loadState.empty() && unit.loadState != "not-found";
  if (!unitThere && !installedVersion) return {};
  ExtensionProperties p;
  p.identifier = identifier;
  // Empty when the unit exists but its version file is missing or unreadable.
  p.bundleVersion = installedVersion.value_or("");
  p.unitFileState = unit.unitFileState;
  p.activeState = unit.activeState;
  p.enabled = oneOf(unit.unitFileState, {"enabled", "enabled-runtime", "linked", "linked-runtime"});
  // A mask can show in either property, so both are looked at.
  p.awaitingUserApproval = unit.loadState == "masked" || oneOf(unit.unitFileState, {"masked", "masked-runtime"});
  // The unit file is gone but systemd still has the service running or changing state. This is
  // reached only with a version file left behind, as the early return above takes the other case.
  p.uninstalling = !unitThere && oneOf(unit.activeState, {"active", "activating", "deactivating", "reloading"});
  return {p};
}

struct SystemdExtensionManager::Impl {
  Options options;
  base::Executor* delegate = nullptr;
  // Weak because queued jobs hold the Impl; a strong pointer here would let the queue and the Impl
  // keep each other alive.
  std::weak_ptr<base::SerialQueue> worker;
  std::atomic<uint64_t> activations{0};  // a newer activation takes over one that waits

  struct Request {
    RequestCallbacks callbacks;
    // The value of activations when this one was submitted; property queries leave it at 0 and
    // never compare it.
    uint64_t generation = 0;
    // Each recheck runs activate again with the same Request, so this keeps the approval callback
    // from being repeated.
    bool askedApproval = false;
  };

  // The callback's target is tested inside the posted job, so a callback that was left unset is
  // simply skipped there.
  void report(std::function<void()> call) { delegate->async(std::move(call)); }
  void fail(const std::shared_ptr<Request>& r, RequestError e) {
    report([r, e = std::move(e)] {
      if (r->callbacks.failed) r->callbacks.failed(e);
    });
  }

  // The unit's status now; nothing, with the error, when systemd does not answer.
  std::optional<UnitStatus> status(RequestError& e) {
    const InstallLayout& l = options.layout;
    auto r = options.systemctl({"show", "--property=LoadState", "--property=UnitFileState",
                                "--property=ActiveState", l.unitName()});
    if (!r.succeeded()) {
      e = error(kUnknown, "systemd no responde para este usuario (" + whyFailed(r) + ")");
      return std::nullopt;
    }
    return parseUnitStatus(r.out);
  }

  std::vector<ExtensionProperties> installed(const UnitStatus& unit) {
    return propertiesOf(options.layout.identifier, unit, readVersionFile(options.layout.installedVersion()));
  }

  void properties(const std::shared_ptr<Request>& r) {
    RequestError e;
    auto unit = status(e);
    if (!unit) return fail(r, e);
    report([r, list = installed(*unit)] {
      if (r->callbacks.foundProperties) r->callbacks.foundProperties(list);
    });
  }

  // Runs again from the top on each recheck, so the embedded files and the unit's state are read
  // afresh. self is the same object as this, passed as a shared pointer for the later jobs to
  // hold.
  void activate(const std::shared_ptr<Impl>& self, const std::shared_ptr<Request>& r) {
    const InstallLayout& l = options.layout;
    std::error_code ec;
    auto embeddedVersion = readVersionFile(l.embeddedVersion);
    if (!fs::is_regular_file(l.embeddedProgram, ec) || !embeddedVersion)
      return fail(r, error(kExtensionNotFound, "falta " + (embeddedVersion ? l.embeddedProgram : l.embeddedVersion).string()));
    RequestError e;
    auto unit = status(e);
    if (!unit) return fail(r, e);
    auto now = installed(*unit);
    // propertiesOf gives at most one entry, so the first is the one. This comes before install, so
    // nothing is written while the unit is masked.
    if (!now.empty() && now[0].awaitingUserApproval) {
      // Masked: the user allows it (systemctl --user unmask); the request waits until then.
      if (!r->askedApproval) {
        r->askedApproval = true;
        report([r] {
          if (r->callbacks.needsUserApproval) r->callbacks.needsUserApproval();
        });
      }
      if (auto w = worker.lock())
        w->asyncAfter(options.approvalRecheckSeconds, [self, r] {
          // If this activation has generation 1 and another is submitted, activations becomes 2
          // and the first stops at its next recheck.
          if (r->generation == self->activations.load()) self->activate(self, r);  // else taken over
        });
      return;
    }
    // With nothing installed there is nothing to replace, so the delegate is not asked.
    if (now.empty()) return install(r);
    ExtensionProperties replacement = now[0];
    // The replacement is described by the existing entry's values with just the version changed to
    // the app's.
    replacement.bundleVersion = *embeddedVersion;
    // The question is the delegate's; the answer comes back to this queue.
    report([self, r, existing = now[0], replacement] {
      const ReplacementAction action =
          r->callbacks.replacing ? r->callbacks.replacing(existing, replacement) : ReplacementAction::replace;
      auto w = self->worker.lock();
      // The manager was destroyed while the question was open; nothing is installed and nothing
      // more is reported.
      if (!w) return;
      w->async([self, r, action] {
        if (action == ReplacementAction::cancel)
          return self->fail(r, error(kRequestCanceled, "la sustitución se canceló"));
        self->install(r);
      });
    });
  }

  std::optional<RequestError> writeFile(const fs::path& path, std::string_view bytes) {
    if (auto ec = base::writeFileAtomically(path, bytes))
      return error(kUnknown, "no se pudo escribir " + path.string() + ": " + ec.message());
    return std::nullopt;
  }

  // Runs on the worker queue. Both embedded files are read and the unit text is built before the
  // first write, so a failure up to there leaves an installed copy as it was.
  void install(const std::shared_ptr<Request>& r) {
    const InstallLayout& l = options.layout;
    std::error_code ec;
    for (const fs::path& dir : {l.libraryFolder, l.unitFolder}) {
      fs::create_directories(dir, ec);
      if (ec) return fail(r, error(kUnknown, "no se pudo crear " + dir.string() + ": " + ec.message()));
    }
    auto program = base::readFile(l.embeddedProgram, ec);
    if (!program) return fail(r, error(kExtensionNotFound, "no se pudo leer " + l.embeddedProgram.string()));
    auto version = base::readFile(l.embeddedVersion, ec);
    if (!version) return fail(r, error(kExtensionNotFound, "no se pudo leer " + l.embeddedVersion.string()));
    auto unitText = unitFileText(l.installedProgram());
    if (!unitText)
      return fail(r, error(kUnknown, "la ruta " + l.installedProgram().string() + " no cabe en una unidad de systemd"));

    // The program goes first and the unit last, so the unit never names a missing program.
    if (auto e = writeFile(l.installedProgram(), *program)) return fail(r, *e);
    // systemd has to execute this file: the owner may also write it, everyone else may read and
    // run it.
    if (::chmod(l.installedProgram().c_str(), 0755) != 0)
      return fail(r, error(kUnknown, "no se pudo hacer ejecutable " + l.installedProgram().string()));
    auto copy = base::readFile(l.installedProgram(), ec);
    if (!copy || *copy != *program)
      return fail(r, error(kValidationFailed, "la copia instalada no coincide con la de la app"));
    // Written after the program passed the comparison, so the new version is not recorded for a
    // copy that failed it.
    if (auto e = writeFile(l.installedVersion(), *version)) return fail(r, *e);
    if (auto e = writeFile(l.unitPath(), *unitText)) return fail(r, *e);

    // The reload makes systemd read the unit file just written, enable ties it to the target in
    // its [Install] section, and restart replaces a running old program or starts a stopped one.
    // The first failure ends the sequence.
    for (const char* verb : {"daemon-reload", "enable", "restart"}) {
      std::vector<std::string> args{verb};
      // daemon-reload applies to the whole user manager and takes no unit name.
      if (std::string_view(verb) != "daemon-reload") args.push_back(l.unitName());
      auto res = options.systemctl(args);
      if (res.succeeded()) continue;
      // A start job that systemd cancels (another job took its place) is a cancelled request.
      const bool cancelled = std::string_view(verb) == "restart" && res.err.find("canceled") != std::string::npos;
      return fail(r, error(cancelled ? kRequestCanceled : kUnknown, "systemctl " + std::string(verb) + ": " + whyFailed(res)));
    }
    report([r] {
      if (r->callbacks.finished) r->callbacks.finished(RequestResult::completed);
    });
  }
};

SystemdExtensionManager::SystemdExtensionManager(Options options)
    : impl_(std::make_shared<Impl>()), worker_(std::make_shared<base::SerialQueue>("tavelin.sysext")) {
  impl_->options = std::move(options);
  impl_->delegate = impl_->options.delegate ? impl_->options.delegate : &base::mainQueue();
  impl_->worker = worker_;
}

SystemdExtensionManager::~SystemdExtensionManager() {
  // No waiting request carries this value, so a recheck that still runs does not go on to
  // activate. It must be set before the queue is drained below.
  impl_->activations = ~uint64_t(0);  // waiting activations stop
  worker_.reset();  // runs what is due, drops the waits, joins
}

void SystemdExtensionManager::submit(RequestKind kind, const std::string& identifier, RequestCallbacks callbacks) {
  auto r = std::make_shared<Impl::Request>();
  r->callbacks = std::move(callbacks);
  if (identifier != impl_->options.layout.identifier) {
    // Even this immediate refusal goes through the delegate executor, like the other reports.
    impl_->fail(r, error(kExtensionNotFound, "no hay extensión " + identifier));
    return;
  }
  auto impl = impl_;
  if (kind == RequestKind::properties) {
    worker_->async([impl, r] { impl->properties(r); });
  } else {
    // Counted at submission, not when the job runs, so an older waiting activation gives way even
    // while the new one is still queued.
    r->generation = ++impl->activations;
    worker_->async([impl, r] { impl->activate(impl, r); });
  }
}

}  // namespace tavelin::sysext
