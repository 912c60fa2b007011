// The hosted machine's disk: a disk image file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kit/Machine.h"

namespace Hosted {

// Opens the disk image at path for reading and writing. A missing file is
// made as a blank disk of newDiskSizeMb megabytes. Throws Kit::Exception with
// a message when the file cannot be opened or made, and when another machine
// has the image open (the lock is held until the device is destroyed, or the
// process ends or restarts).
std::unique_ptr<Kit::Machine::BlockDevice> OpenDiskImage(const std::string& path, uint64_t newDiskSizeMb);

} // namespace Hosted
