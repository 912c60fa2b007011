// What tests ask of the machine on the loader's command line, done once the
// devices are up and before the system runs:
//   "fault=KIND"   the processor faults (page, divide, opcode, protection,
//                  stack), to check that a fault stops it with its report;
//   "bench=disk"   the IDE disk's throughput, read and write, on the serial
//                  event port;
//   "netfault=HOW" the network card is disturbed behind its driver's back
//                  (see PcnetCard::Disturb).
#pragma once

namespace Pc {

class AtaDisk;
class PcnetCard;

// Either device may be missing (nullptr); its hook is then left out.
void RunTestHooks(AtaDisk* ideDisk, PcnetCard* card);

} // namespace Pc
