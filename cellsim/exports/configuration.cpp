// Exports: the configuration (load, save, clear, its name) and the change
// counters of the model as a whole.
#include <cstring>
#include <string>

#include "cellsim/data_file.h"
#include "cellsim/exports/entry.h"

using namespace cellsim;

CELLSIM_ENTRY(klvConfigModified, modified) {
  NEED(modified);
  const WorldState& w = g.world.State();
  *modified = w.configured && w.configModified ? 1 : 0;
  return kOk;
}

CELLSIM_ENTRY(klvConfigFileLoad, fileName) {
  NEED(fileName);
  // strnlen stops at 4096 bytes, so a name with no terminator within that length is cut there and
  // not read further.
  return g.LoadConfiguration(std::string(fileName, strnlen(fileName, 4096)));
}

CELLSIM_ENTRY(klvConfigFileSave, fileName) {
  NEED(fileName);
  if (!g.world.State().configured) return kNoConfig;
  g.log.Flush();  // the run so far is on disk beside the saved configuration
  std::string problem;
  if (!WriteWholeFile(fileName, FormatConfig(g.world.State().config), problem))
    return g.texts.Dynamic(kConfigSave, std::string("Cannot write ") + fileName + ": " + problem);
  // The configuration is marked saved only after a successful write, so a failed save leaves the
  // modified flag set.
  g.world.MarkSaved();
  return kOk;
}

CELLSIM_ENTRY(klvConfigClear) {
  // Outputs are closed before the world is cleared, and the clock's scale goes back to 1.0.
  g.CloseOutputs();
  g.world.Clear();
  g.clock.SetScale(1.0);
  return kOk;
}

CELLSIM_ENTRY(klvConfigNameSizeOf, size) {
  return SizeOf(g.world.State().configName, size);
}

CELLSIM_ENTRY(klvConfigNameGet, buffer, size, written) {
  return CopyText(g.world.State().configName, buffer, size, written);
}

CELLSIM_ENTRY(klvModConfigNameGet, mod) {
  NEED(mod);
  *mod = g.world.State().counters.configName;
  return kOk;
}

CELLSIM_ENTRY(klvModHardwareGet, mod) {
  NEED(mod);
  const WorldState& w = g.world.State();
  *mod = static_cast<int32_t>(static_cast<uint32_t>(w.counters.loads) +
                              static_cast<uint32_t>(w.modHardware));
  return kOk;
}

CELLSIM_ENTRY(klvModSensorsGet, mod) {
  NEED(mod);
  *mod = static_cast<int32_t>(g.world.State().scanCount);
  return kOk;
}

CELLSIM_ENTRY(klvModRobotsGet, mod) {
  NEED(mod);
  *mod = g.world.State().counters.robots;
  return kOk;
}

CELLSIM_ENTRY(klvModPosAuxWaitGet, mod) {
  NEED(mod);
  *mod = g.world.State().modPosAuxWait;
  return kOk;
}
