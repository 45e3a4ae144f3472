// The last stage of an update run: attach a disk image, stop the agent,
// install the verified package, detach, start the agent again and remove the
// download. The agent is started again whatever happened before, also when
// this process dies in between: a guardian process then starts it.
#include <unistd.h>

#include <string>
#include <vector>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/Updater/ChildProcess.h"
#include "Sources/Updater/DiskImage.h"
#include "Sources/Updater/RestartGuardian.h"
#include "Sources/Updater/Updater.h"

static const char kLogSource[] = "Sources/Updater/Updater";

int Updater::install(const Plan& plan) {
  std::string packagePath = plan.packagePath;
  std::string device;
  if (!plan.isPkg) {
    std::string mountedPackage;
    if (utils::mountAndGetPkgPath(plan.baseName, plan.packagePath, device, mountedPackage) != 0) {
      KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Unable to attach setup");
      return 9;
    }
    packagePath = mountedPackage;
  }
  std::vector<std::string> installCommand = plan.installCommand;
  installCommand.push_back(packagePath);

  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Agent Stopping ....");
  // From here until the start command has run, a death of this process
  // would leave the agent stopped: the guardian starts it then. A stop or an
  // installation still under way at that moment holds the guardian's pipe
  // too, so the start waits for it instead of going first and being undone.
  RestartGuardian guardian(plan.startCommand);
  guardian.coverChildren(true);
  const int stopped = utils::runAndWait(plan.stopCommand);
  if (stopped == 0) {
    KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Agent Stopped");
  } else {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Fail to stop agent: [" << stopped << "]");
  }

  if (!skipInstall) {
    KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Upgrading agent ...'");
    const int installed = utils::runAndWait(installCommand);
    if (installed == 0) {
      KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Agent Installed");
    } else {
      KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Fail to install agent : [" << installed << "]");
    }
  }

  guardian.coverChildren(false);

  if (!plan.isPkg) {
    utils::unmount(device);
  }

  const int started = utils::runAndWait(plan.startCommand);
  guardian.disarm();
  if (started == 0) {
    KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Agent Started");
  } else {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Fail to re-start agent : [" << started << "]");
  }

  unlink(plan.packagePath.c_str());
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Agent Update done");
  return 9;
}
