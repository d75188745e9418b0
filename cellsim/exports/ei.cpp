// Exports: the Electronics Interface on its parallel port (handle, name,
// port, monitor, enable, time-out, scan rate) and its analogue inputs.
#include <cstdio>
#include <string>

#include "cellsim/exports/entry.h"

using namespace cellsim;

namespace {

// Names the Ei after the configured port, for example lpt 1 gives "Ei LPT1".
std::string EiName(const Library& g) {
  char text[32];
  std::snprintf(text, sizeof text, "Ei LPT%d", g.world.State().config.lpt);
  return text;
}

}  // namespace

CELLSIM_ENTRY(klvLptEiHandleGet, id, ei) {
  NEED(ei);
  const WorldState& w = g.world.State();
  if (!w.configured) return kNoConfig;
  *ei = (id == 1 && w.config.hasEi) ? kEiHandle : 0;
  return kOk;
}

CELLSIM_ENTRY(klvLptEiNameSizeOf, ei, size) {
  // Each entry that takes a handle checks it with CheckEi first and returns that check's failure
  // code as it is.
  CHECK(g.CheckEi(ei));
  return SizeOf(EiName(g), size);
}

CELLSIM_ENTRY(klvLptEiNameGet, ei, buffer, size, written) {
  CHECK(g.CheckEi(ei));
  return CopyText(EiName(g), buffer, size, written);
}

CELLSIM_ENTRY(klvLptEiPortInfoGet, ei, lpt, irq) {
  CHECK(g.CheckEi(ei));
  NEED(lpt);
  NEED(irq);
  const Config& c = g.world.State().config;
  *lpt = c.lpt;
  *irq = c.irq;
  return kOk;
}

CELLSIM_ENTRY(klvLptEiMonitorSet, ei, on) {
  CHECK(g.CheckEi(ei));
  g.world.SetEiMonitor(on != 0);
  return kOk;
}

CELLSIM_ENTRY(klvLptEiMonitorGet, ei, on) {
  CHECK(g.CheckEi(ei));
  NEED(on);
  *on = g.world.State().eiMonitor;
  return kOk;
}

CELLSIM_ENTRY(klvLptEiEnable, ei) {
  CHECK(g.CheckEi(ei));
  g.world.SetEiEnabled(true);
  return kOk;
}

CELLSIM_ENTRY(klvLptEiDisable, ei) {
  CHECK(g.CheckEi(ei));
  g.world.SetEiEnabled(false);
  return kOk;
}

CELLSIM_ENTRY(klvLptEiResponding, responding) {
  NEED(responding);
  if (!g.world.State().configured) return kNoConfig;
  *responding = g.world.EiUp(g.world.State().now) ? 1 : 0;
  return kOk;
}

CELLSIM_ENTRY(klvLptEiTimeoutSet, ei, milliseconds) {
  CHECK(g.CheckEi(ei));
  // A negative time-out is refused, and zero is accepted and passed on.
  if (milliseconds < 0) return kBadNumber;
  g.world.SetEiTimeout(milliseconds);
  return kOk;
}

CELLSIM_ENTRY(klvLptEiTimeoutGet, ei, milliseconds) {
  CHECK(g.CheckEi(ei));
  NEED(milliseconds);
  *milliseconds = g.world.State().eiTimeoutMs;
  return kOk;
}

CELLSIM_ENTRY(klvLptEiFreqGet, ei, hertz) {
  CHECK(g.CheckEi(ei));
  NEED(hertz);
  int32_t period = g.world.State().config.scanMs;
  *hertz = (1000 + period / 2) / period;
  return kOk;
}

// The simulated cell has no analogue inputs.
CELLSIM_ENTRY(klvAdcValueGet, ei, channel, value) {
  (void)ei;
  (void)channel;
  (void)value;
  // The arguments are voided only to silence unused-parameter warnings; every call gets
  // kUnsupported, whatever the handle or channel.
  return kUnsupported;
}

CELLSIM_ENTRY(klvAdcModGet, ei, channel, mod) {
  (void)ei;
  (void)channel;
  (void)mod;
  // Returns kUnsupported for every Ei and channel, like klvAdcValueGet.
  return kUnsupported;
}
